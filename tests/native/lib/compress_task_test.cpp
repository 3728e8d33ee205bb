#include "compress_task.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "test_resolver.hpp"

using namespace vellomar;
using shell::Json;

namespace {

std::atomic<int> engine_calls{0};
std::string seen_input, seen_output;
compress::CompressLevel seen_level{};

Result<compress::CompressResult> fake_engine(const std::string& in, const std::string& out,
                                             compress::CompressLevel level) {
    ++engine_calls;
    seen_input = in;
    seen_output = out;
    seen_level = level;
    if (in == "/fail") return make_error("encrypted");
    return compress::CompressResult{1000, 400, 3, false};
}

test_support::Answer run(Json args) {
    test_support::Recorder rec;
    host::spawn_compress_pdf_task(shell::CommandCall{"compress_pdf", std::move(args), rec.resolver()}, fake_engine);
    auto a = rec.wait();
    EXPECT_TRUE(a);
    return a.value_or(test_support::Answer{});
}

std::string arg_error(const char* key) {
    return std::string("invalid args `") + key + "` for command `compress_pdf`: command compress_pdf missing required key " + key;
}

}  // namespace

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
    for (auto [text, level] : {Case{"light", compress::CompressLevel::Light},
                               Case{"recommended", compress::CompressLevel::Recommended},
                               Case{"strong", compress::CompressLevel::Strong}}) {
        auto a = run(Json{{"input", "/in.pdf"}, {"output", "/out.pdf"}, {"level", text}});
        EXPECT_TRUE(a.ok);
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

TEST(CompressTask, ResultJsonKeepsKeyOrderAndFullNumbers) {
    EXPECT_EQ(host::compress_result_json({18446744073709551615ull, 5, 4294967295u, true}),
              R"({"before":18446744073709551615,"after":5,"images":4294967295,"keptOriginal":true})");
}
