#include "compress_task.hpp"

#include <charconv>
#include <memory>

#include "shell/async_runtime.hpp"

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
        default: break;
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

void spawn_compress_pdf_task(shell::CommandCall&& call, CompressEngine engine) {
    auto owned = std::make_shared<shell::CommandCall>(std::move(call));
    shell::global_async_runtime().spawn([owned, engine] {
        shell::CommandCall& c = *owned;
        auto input = shell::command_arg_string(c, "input");
        if (!input) return c.resolver.reject(input.error());
        auto output = shell::command_arg_string(c, "output");
        if (!output) return c.resolver.reject(output.error());
        auto level_text = shell::command_arg_string(c, "level");
        if (!level_text) return c.resolver.reject(level_text.error());
        auto level = parse_compress_level(*level_text);
        if (!level) return c.resolver.reject(level.error());
        // The worker is free again at once; the job answers when it ends.
        shell::global_async_runtime().spawn_blocking(
            [resolver = c.resolver, engine, in = std::move(input).value(), out = std::move(output).value(),
             lvl = *level]() mutable {
                auto result = engine(in, out, lvl);
                if (result) resolver.resolve_json(compress_result_json(*result));
                else resolver.reject(result.error());
            });
    });
}

}  // namespace vellomar::host
