/*
 * Tests the PDF compression task by spawning it with a fake engine and a recorder whose resolver
 * collects the single answer, then waiting for that answer. The fake engine writes its arguments
 * and a call count into file-level globals. Tests that check the engine never ran zero the count
 * first. The task reads input, output and level in that order and checks the paths before the
 * engine runs. A custom runtime makes thread starts fail, so the tests can see that a failed start
 * still answers exactly once and that leftover queued work stays silent.
 */
#include "compress_task.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "shell/acl.hpp"
#include "test_resolver.hpp"

using namespace vellomar;
using shell::Json;

namespace {

// Counts engine runs across tests; each test that asserts "no engine run" resets it to 0 first.
std::atomic<int> engine_calls{0};
std::string seen_input, seen_output;
compress::CompressLevel seen_level{};

// Records what the task passed in; input "/fail" yields the error "encrypted", and any other input
// yields before 1000, after 400, 3 images and keptOriginal false, the values expected as JSON
// further down.
Result<compress::CompressResult> fake_engine(const std::string& in, const std::string& out,
                                             compress::CompressLevel level) {
    ++engine_calls;
    seen_input = in;
    seen_output = out;
    seen_level = level;
    if (in == "/fail") return make_error("encrypted");
    return compress::CompressResult{1000, 400, 3, false};
}

// The page's calls carry the file-system service's path check; these tests'
// paths all pass it.
shell::PathCheck any_path() {
    return [](const std::string&) { return Result<void>{}; };
}

// The default check admits every path, so argument and level handling can be tested apart from
// path rules.
shell::CommandCall compress_call(Json args, shell::Resolver resolver, shell::PathCheck check = any_path()) {
    return shell::CommandCall{"compress_pdf", std::move(args), std::move(resolver), std::move(check)};
}

// Blocks until the task answers; if no answer comes, the EXPECT fails and an empty Answer is
// returned so the calling test keeps running.
test_support::Answer run(Json args, shell::PathCheck check = any_path()) {
    test_support::Recorder rec;
    host::spawn_compress_pdf_task(compress_call(std::move(args), rec.resolver(), std::move(check)), fake_engine);
    auto a = rec.wait();
    EXPECT_TRUE(a);
    return a.value_or(test_support::Answer{});
}

// The key appears twice in the text, once in the backticks and once at the end.
std::string arg_error(const char* key) {
    return std::string("invalid args `") + key +
           "` for command `compress_pdf`: command compress_pdf missing required key " + key;
}

}  // namespace

// Only the first bad argument is reported: in the first call the level "bogus" is never examined
// because "input" is missing. A level given as the number 2 is a type error, not a missing key.
TEST(CompressTask, ReadsArgumentsInOrderAndStopsAtTheFirstBad) {
    engine_calls = 0;
    EXPECT_EQ(run(Json{{"output", "/o"}, {"level", "bogus"}}).payload, arg_error("input"));
    EXPECT_EQ(run(Json{{"input", "/i"}, {"level", "light"}}).payload, arg_error("output"));
    EXPECT_EQ(run(Json{{"input", "/i"}, {"output", "/o"}}).payload, arg_error("level"));
    auto numeric = run(Json{{"input", "/i"}, {"output", "/o"}, {"level", 2}});
    EXPECT_FALSE(numeric.ok);
    EXPECT_TRUE(numeric.payload.starts_with("invalid args `level` for command `compress_pdf`: invalid type"));
    EXPECT_EQ(engine_calls.load(), 0);
}

TEST(CompressTask, UnknownLevelsAreRefusedWithTheirText) {
    engine_calls = 0;
    // Level names match only exactly: a different case, a trailing space, an empty text and an
    // unlisted word are all refused, and the refusal repeats the text as given.
    for (const char* level : {"Light", "STRONG", "recommended ", "", "medium"}) {
        auto a = run(Json{{"input", "/i"}, {"output", "/o"}, {"level", level}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, std::string("unknown level: ") + level);
    }
    EXPECT_EQ(engine_calls.load(), 0);
}

TEST(CompressTask, RunsTheEngineAndAnswersCompactJson) {
    struct Case {
        const char* text;
        compress::CompressLevel level;
    };
    // Each of the three accepted texts must reach the engine as its own enum value, with both
    // paths passed through unchanged.
    for (auto [text, level] :
         {Case{"light", compress::CompressLevel::Light}, Case{"recommended", compress::CompressLevel::Recommended},
          Case{"strong", compress::CompressLevel::Strong}}) {
        auto a = run(Json{{"input", "/in.pdf"}, {"output", "/out.pdf"}, {"level", text}});
        EXPECT_TRUE(a.ok);
        // Keys come in a fixed order with no spaces between tokens.
        EXPECT_EQ(a.payload, R"({"before":1000,"after":400,"images":3,"keptOriginal":false})");
        EXPECT_EQ(seen_level, level);
        EXPECT_EQ(seen_input, "/in.pdf");
        EXPECT_EQ(seen_output, "/out.pdf");
    }
}

TEST(CompressTask, EngineErrorsPassUnchanged) {
    auto a = run(Json{{"input", "/fail"}, {"output", "/o"}, {"level", "strong"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "encrypted");
}

// The largest 64-bit and 32-bit values must print in full, with every digit.
TEST(CompressTask, ResultJsonKeepsKeyOrderAndFullNumbers) {
    EXPECT_EQ(host::compress_result_json({18446744073709551615ull, 5, 4294967295u, true}),
              R"({"before":18446744073709551615,"after":5,"images":4294967295,"keptOriginal":true})");
}

namespace {

// Throws instead of returning, so the task's own catch must turn bad_alloc into the plain-text
// answer checked below.
Result<compress::CompressResult> engine_out_of_memory(const std::string&, const std::string&, compress::CompressLevel) {
    throw std::bad_alloc();
}

// Runs tasks on the calling thread; starting a blocking job fails as a
// system without threads to spare would make it fail, after the job was
// queued, and the queued jobs can be run afterwards to see that they stay
// silent.
class NoThreadsRuntime : public shell::AsyncRuntime {
public:
    // tasks_fail chooses whether spawn also fails or just runs the task at once on the caller's
    // thread.
    explicit NoThreadsRuntime(bool tasks_fail) : tasks_fail_(tasks_fail) {}
    // When failing, the task is queued before the throw, which mirrors a system that accepts the
    // job and then reports EAGAIN.
    void spawn(Job task) override {
        if (!tasks_fail_) return task();
        queued.push_back(std::move(task));
        throw std::system_error(EAGAIN, std::generic_category());
    }
    // Always queues and then throws, so a blocking job is never run here.
    void spawn_blocking(Job job) override {
        queued.push_back(std::move(job));
        throw std::system_error(EAGAIN, std::generic_category());
    }
    std::vector<Job> queued;

private:
    bool tasks_fail_;
};

}  // namespace

TEST(CompressTask, RunningOutOfMemoryAnswersAPlainText) {
    test_support::Recorder rec;
    host::spawn_compress_pdf_task(
        compress_call(Json{{"input", "/i"}, {"output", "/o"}, {"level", "light"}}, rec.resolver()),
        engine_out_of_memory);
    auto a = rec.wait();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->payload, "not enough memory to compress this file");
}

// The expected text uses the system's own message for EAGAIN, so it matches on any platform. Both
// modes are covered: with spawn running inline, only the blocking job fails; with spawn failing,
// the task itself fails. In each mode exactly one job is left queued.
TEST(CompressTask, AThreadThatCannotStartIsAnsweredWithTheSystemsText) {
    const std::string expected =
        "OS can't spawn worker thread: " + std::system_error(EAGAIN, std::generic_category()).code().message();
    for (bool tasks_fail : {false, true}) {
        engine_calls = 0;
        int answers = 0;
        test_support::Answer answer;
        NoThreadsRuntime runtime(tasks_fail);
        host::spawn_compress_pdf_task(compress_call(Json{{"input", "/i"}, {"output", "/o"}, {"level", "light"}},
                                                    shell::Resolver([&](bool ok, std::string payload) {
                                                        ++answers;
                                                        answer = {ok, std::move(payload)};
                                                    })),
                                      fake_engine, runtime);
        EXPECT_EQ(answers, 1) << tasks_fail;
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, expected) << tasks_fail;
        // A thread that frees up later must not run the abandoned work.
        std::vector<shell::AsyncRuntime::Job> left = std::move(runtime.queued);
        // One job is left either way: the blocking job in the first mode, the spawned task in the
        // second.
        ASSERT_EQ(left.size(), 1u);
        for (auto& job : left) job();
        EXPECT_EQ(engine_calls.load(), 0) << tasks_fail;
        EXPECT_EQ(answers, 1) << tasks_fail;
    }
}

TEST(CompressTask, PathsIntoTheWebViewsDataAreRefusedAsTheFileSystemRefusesThem) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "vellomar-compress-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path data = dir / "data";
    fs::create_directories(data / "EBWebView" / "data" / "localstorage");
    fs::create_directory_symlink(data / "EBWebView", dir / "innocent");
    // Every app folder is the data folder, so $APPLOCALDATA resolves to data.
    shell::AppFolders folders{data.string(), data.string(), data.string(), data.string(), data.string()};
    const shell::ScopeLists scope{{"**"}, {"$APPLOCALDATA/EBWebView/**"}};
    // The lambda captures scope and folders by value and canonicalises the folders on every call.
    const shell::PathCheck rule = [=](const std::string& path) {
        return shell::check_path_resolved(scope, shell::canonical_app_folders(folders), path);
    };
    const std::string store = (data / "EBWebView" / "data" / "localstorage" / "app_localhost_0.localstorage").string();
    const std::string through_link = (dir / "innocent" / "data" / "x.pdf").string();
    const std::string outside = (dir / "in.pdf").string();
    struct Case {
        std::string input, output, refused;
    };
    const Case cases[] = {
        {outside, store, store},
        {outside, through_link, through_link},
        {store, (dir / "out.pdf").string(), store},
        {outside, (data / "EBWebView").string(), (data / "EBWebView").string()},
    };
    engine_calls = 0;
    for (const auto& c : cases) {
        auto a = run(Json{{"input", c.input}, {"output", c.output}, {"level", "light"}}, rule);
        EXPECT_FALSE(a.ok) << c.output;
        EXPECT_EQ(a.payload, "forbidden path: " + c.refused);
    }
    // A ".." step is refused with its own text, not as a forbidden path.
    auto parent_step =
        run(Json{{"input", outside}, {"output", (dir / ".." / "x.pdf").string()}, {"level", "light"}}, rule);
    EXPECT_EQ(parent_step.payload, "cannot traverse directory, rewrite the path without the use of `../`");
    EXPECT_EQ(engine_calls.load(), 0);
    // The localstorage file was never created, so no refused call wrote to it.
    EXPECT_FALSE(fs::exists(store));

    // Beside the web view's folder the engine runs; a call without a check runs nothing.
    EXPECT_TRUE(run(Json{{"input", outside}, {"output", (data / "out.pdf").string()}, {"level", "light"}}, rule).ok);
    // Only the admitted output beside the web view's folder reached the engine.
    EXPECT_EQ(engine_calls.load(), 1);
    // With no check (nullptr) the call is refused and the input path is named.
    EXPECT_EQ(run(Json{{"input", outside}, {"output", "/o"}, {"level", "light"}}, nullptr).payload,
              "forbidden path: " + outside);
    EXPECT_EQ(engine_calls.load(), 1);
    fs::remove_all(dir);
}
