#include "compress_task.hpp"

#include <atomic>
#include <charconv>
#include <memory>
#include <new>
#include <system_error>

namespace vellomar::host {

Result<compress::CompressLevel> parse_compress_level(std::string_view text) {
    switch (text.size()) {
        case 5:
            if (text == "light") return compress::CompressLevel::Light;
            break;
        case 11:
            if (text == "recommended") return compress::CompressLevel::Recommended;
            break;
        case 6:
            if (text == "strong") return compress::CompressLevel::Strong;
            break;
        default:
            break;
    }
    return make_error("unknown level: " + std::string(text));
}

namespace {

void append_number(std::string& out, std::uint64_t n) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    out.append(buf, end);
}

}  // namespace

std::string compress_result_json(const compress::CompressResult& r) {
    std::string out = "{\"before\":";
    append_number(out, r.before);
    out += ",\"after\":";
    append_number(out, r.after);
    out += ",\"images\":";
    append_number(out, r.images);
    out += ",\"keptOriginal\":";
    out += r.kept_original ? "true" : "false";
    out += '}';
    return out;
}

namespace {

// Who answers: the job when it starts, or the task when the job's thread
// could not be started. A job left queued by a failed start must not run
// later and write a file the page was told was never made.
enum class JobClaim : int { open, taken_by_job, abandoned };
using Claim = std::shared_ptr<std::atomic<JobClaim>>;

bool take(const Claim& claim, JobClaim by) {
    JobClaim expected = JobClaim::open;
    return claim->compare_exchange_strong(expected, by);
}

}  // namespace

void spawn_compress_pdf_task(shell::CommandCall&& call, CompressEngine engine) {
    spawn_compress_pdf_task(std::move(call), engine, shell::global_async_runtime());
}

void spawn_compress_pdf_task(shell::CommandCall&& call, CompressEngine engine, shell::AsyncRuntime& runtime) {
    auto owned = std::make_shared<shell::CommandCall>(std::move(call));
    const Claim task_claim = std::make_shared<std::atomic<JobClaim>>(JobClaim::open);
    try {
        runtime.spawn([owned, engine, &runtime, task_claim] {
            if (!take(task_claim, JobClaim::taken_by_job)) return;
            shell::CommandCall& c = *owned;
            auto input = shell::command_arg_string(c, "input");
            if (!input) return c.resolver.reject(input.error());
            auto output = shell::command_arg_string(c, "output");
            if (!output) return c.resolver.reject(output.error());
            auto level_text = shell::command_arg_string(c, "level");
            if (!level_text) return c.resolver.reject(level_text.error());
            auto level = parse_compress_level(*level_text);
            if (!level) return c.resolver.reject(level.error());
            const Claim claim = std::make_shared<std::atomic<JobClaim>>(JobClaim::open);
            // The worker is free again at once; the job answers when it ends.
            try {
                runtime.spawn_blocking([resolver = c.resolver, engine, claim, call = owned,
                                        in = std::move(input).value(), out = std::move(output).value(),
                                        lvl = *level]() mutable {
                    if (!take(claim, JobClaim::taken_by_job)) return;
                    // The page is untrusted: neither path may lead into the
                    // web view's own data, as with the file-system service.
                    for (const std::string* path : {&in, &out})
                        if (auto allowed = shell::check_command_path(*call, *path); !allowed)
                            return resolver.reject(allowed.error());
                    // Out of memory ends this job only, never the process with
                    // the user's other work.
                    Result<compress::CompressResult> result = make_error(std::string(compress::out_of_memory_text));
                    try {
                        result = engine(in, out, lvl);
                    } catch (const std::bad_alloc&) {}
                    if (result)
                        resolver.resolve_json(compress_result_json(*result));
                    else
                        resolver.reject(result.error());
                });
            } catch (const std::system_error& e) {
                if (take(claim, JobClaim::abandoned)) {
                    c.resolver.reject(std::string(spawn_failure_prefix) + e.what());
                }
            }
        });
    } catch (const std::system_error& e) {
        if (take(task_claim, JobClaim::abandoned)) {
            owned->resolver.reject(std::string(spawn_failure_prefix) + e.what());
        }
    }
}

}  // namespace vellomar::host
