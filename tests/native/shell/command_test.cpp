/*
 * Tests the readers that turn a call's JSON arguments into typed values, and the Resolver that
 * delivers one answer per call. Each reader error has the form "invalid args `key` for command
 * `name`: ", followed by a missing-key message or one naming the JSON type found and the type
 * expected. A Resolver may be copied, and its copies share one answered state. A second answer
 * ends the process.
 */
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
    // An empty string is a valid text, and a JSON array given as the whole arguments reads as a
    // missing key, not a wrong type.
    const Case cases[] = {
        {{{"path", "/tmp/a.pdf"}}, true, "/tmp/a.pdf"},
        {{{"path", ""}}, true, ""},
        {Json::object(), false,
         "invalid args `path` for command `file_size`: command file_size missing required key path"},
        {{{"other", "x"}},
         false,
         "invalid args `path` for command `file_size`: command file_size missing required key path"},
        {{{"path", 42}},
         false,
         "invalid args `path` for command `file_size`: invalid type: a number, expected a string"},
        {{{"path", nullptr}},
         false,
         "invalid args `path` for command `file_size`: invalid type: null, expected a string"},
        {{{"path", {"a"}}},
         false,
         "invalid args `path` for command `file_size`: invalid type: an array, expected a string"},
        {Json::array(), false,
         "invalid args `path` for command `file_size`: command file_size missing required key path"},
    };
    for (const auto& c : cases) {
        shell::CommandCall call{"file_size", c.args, {}, {}};
        auto r = shell::command_arg_string(call, "path");
        ASSERT_EQ(r.ok(), c.ok) << c.args.dump();
        // On success the read text, and on failure the error, is compared with the same field.
        EXPECT_EQ(c.ok ? *r : r.error(), c.text) << c.args.dump();
    }
}

TEST(CallArgs, OneReaderOneStyleOfError) {
    const std::string p = "invalid args `k` for command `svc.op`: ";
    const Json args{{"text", "t"},     {"flag", true}, {"list", {"a", "b"}},
                    {"null", nullptr}, {"num", 3},     {"mixed", {"a", 1}}};
    // Maps any result to "ok" or its error, so results of different value types fit one table.
    auto error_of = [&](auto result) { return result.ok() ? std::string("ok") : result.error(); };
    // Copies one argument under the name "k", or yields an empty object when it is absent, so
    // every error names key k.
    auto as_k = [&](const char* key) {  // the value of `key` under the name "k"
        Json one = Json::object();
        if (args.contains(key)) one["k"] = args[key];
        return one;
    };
    struct Case {
        std::string got, expected;
    };
    // Optional readers and bool_arg accept absent and null; required strings and lists reject
    // absence, and a list with a non-string element names that element's type.
    const Case cases[] = {
        {error_of(shell::required_string_arg(as_k("absent"), "svc.op", "k")),
         p + "command svc.op missing required key k"},
        {error_of(shell::required_string_arg(as_k("num"), "svc.op", "k")),
         p + "invalid type: a number, expected a string"},
        {error_of(shell::optional_string_arg(as_k("absent"), "svc.op", "k")), "ok"},
        {error_of(shell::optional_string_arg(as_k("null"), "svc.op", "k")), "ok"},
        {error_of(shell::optional_string_arg(as_k("flag"), "svc.op", "k")),
         p + "invalid type: a boolean, expected a string"},
        {error_of(shell::bool_arg(as_k("text"), "svc.op", "k", false)),
         p + "invalid type: a string, expected a boolean"},
        {error_of(shell::bool_arg(as_k("null"), "svc.op", "k", false)), "ok"},
        {error_of(shell::string_list_arg(as_k("absent"), "svc.op", "k")), p + "command svc.op missing required key k"},
        {error_of(shell::string_list_arg(as_k("text"), "svc.op", "k")),
         p + "invalid type: a string, expected a list of strings"},
        {error_of(shell::string_list_arg(as_k("mixed"), "svc.op", "k")),
         p + "invalid type: a number, expected a list of strings"},
        {error_of(shell::string_list_arg(as_k("list"), "svc.op", "k")), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(*shell::optional_string_arg(as_k("text"), "svc.op", "k"), std::optional<std::string>("t"));
    // An absent key gives bool_arg its default, here true.
    EXPECT_EQ(*shell::bool_arg(as_k("absent"), "svc.op", "k", true), true);
    EXPECT_EQ(*shell::string_list_arg(as_k("list"), "svc.op", "k"), (std::vector<std::string>{"a", "b"}));
}

TEST(CallArgs, AValueShownInAnErrorIsCutShortOnACharacterBoundary) {
    const std::string long_text(78, 'a');
    // The value is shown as its JSON text, opening quote included, and the last argument becomes
    // the text after "expected".
    const std::string text = shell::invalid_arg_value_text("svc.op", "k", Json(long_text + "\u017c\u017c"), "less");
    // The JSON text is a quote, 78 letters, then two-byte letters: 80 bytes
    // would split the first of them, so the cut comes before it.
    EXPECT_EQ(text, "invalid args `k` for command `svc.op`: invalid value: \"" + long_text + "…, expected less");
}

TEST(Resolver, AnswersOnceAndAnsweringTwiceIsFatal) {
    test_support::Recorder rec;
    auto resolver = rec.resolver();
    EXPECT_FALSE(resolver.answered());
    // The copy answers, and the original then reports answered, so both share one state.
    auto copy = resolver;
    copy.resolve_json("42");
    EXPECT_TRUE(resolver.answered());
    ASSERT_TRUE(rec.now());
    EXPECT_TRUE(rec.now()->ok);
    EXPECT_EQ(rec.now()->payload, "42");
    // EXPECT_DEATH runs the second answer in a child process, which must die with "answered twice"
    // on stderr.
    EXPECT_DEATH(resolver.reject("again"), "answered twice");
}

TEST(Resolver, RejectCarriesTheText) {
    test_support::Recorder rec;
    // The rejection text passes through unchanged as the payload, with ok false.
    rec.resolver().reject("No such file or directory (os error 2)");
    ASSERT_TRUE(rec.now());
    EXPECT_FALSE(rec.now()->ok);
    EXPECT_EQ(rec.now()->payload, "No such file or directory (os error 2)");
}
