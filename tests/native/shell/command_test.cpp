#include "shell/command.hpp"

#include <gtest/gtest.h>

#include "test_resolver.hpp"

using namespace vellomar;
using shell::Json;

TEST(CommandArgString, ReadsTextsAndNamesWhatIsWrong) {
    struct Case {
        Json args;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {{{"path", "/tmp/a.pdf"}}, true, "/tmp/a.pdf"},
        {{{"path", ""}}, true, ""},
        {Json::object(), false,
         "invalid args `path` for command `file_size`: command file_size missing required key path"},
        {{{"other", "x"}}, false,
         "invalid args `path` for command `file_size`: command file_size missing required key path"},
        {{{"path", 42}}, false, "invalid args `path` for command `file_size`: invalid type: a number, expected a string"},
        {{{"path", nullptr}}, false, "invalid args `path` for command `file_size`: invalid type: null, expected a string"},
        {{{"path", {"a"}}}, false, "invalid args `path` for command `file_size`: invalid type: an array, expected a string"},
        {Json::array(), false,
         "invalid args `path` for command `file_size`: command file_size missing required key path"},
    };
    for (const auto& c : cases) {
        shell::CommandCall call{"file_size", c.args, {}};
        auto r = shell::command_arg_string(call, "path");
        ASSERT_EQ(r.ok(), c.ok) << c.args.dump();
        EXPECT_EQ(c.ok ? *r : r.error(), c.text) << c.args.dump();
    }
}

TEST(Resolver, AnswersOnceAndAnsweringTwiceIsFatal) {
    test_support::Recorder rec;
    auto resolver = rec.resolver();
    EXPECT_FALSE(resolver.answered());
    auto copy = resolver;
    copy.resolve_json("42");
    EXPECT_TRUE(resolver.answered());
    ASSERT_TRUE(rec.now());
    EXPECT_TRUE(rec.now()->ok);
    EXPECT_EQ(rec.now()->payload, "42");
    EXPECT_DEATH(resolver.reject("again"), "answered twice");
}

TEST(Resolver, RejectCarriesTheText) {
    test_support::Recorder rec;
    rec.resolver().reject("No such file or directory (os error 2)");
    ASSERT_TRUE(rec.now());
    EXPECT_FALSE(rec.now()->ok);
    EXPECT_EQ(rec.now()->payload, "No such file or directory (os error 2)");
}
