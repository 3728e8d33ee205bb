/*
 * Tests the bridge between page calls and native code, and the helpers it relies on. These cover
 * origin checks on URLs and calling frames, the per-start invoke key, parsing and depth limits of
 * page call messages, request filtering, and the GVariant form of calls and answers. Each Fixture
 * call builds a fresh Bridge holding the key "k3y", the fixture's grants, one echo service and a
 * command handler that claims only "mine". It dispatches one call and returns the answer the
 * Recorder captured, so the refusal text shows which check stopped a call.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include "shell/page_call_message.hpp"
#include "shell/request_policy.hpp"
#include "test_resolver.hpp"

using namespace vellomar;
using namespace vellomar::shell;
using vellomar::test_support::Answer;

namespace {

// Answers "op" with its arguments; has no other operation.
class EchoService final : public Service {
public:
    // Function-local statics build the table once; call_method binds the name "op" to
    // EchoService::op.
    const ServiceTable& table() const override {
        static constexpr Operation ops[] = {{"op", call_method<&EchoService::op>, true}};
        static const ServiceTable t{"echo", ops};
        return t;
    }
    Result<void> initialise(const ServiceHost&) override { return {}; }
    // Answers with the arguments re-serialised, so a payload of {"a":1} shows they reached the
    // service unchanged; calls counts how often the bridge let a call through.
    void op(const OperationCall& call, Resolver& resolver) {
        ++calls;
        resolver.resolve_json(call.args.dump());
    }
    int calls = 0;
};

CallOrigin app_page() {
    // Marked local, on the app URL, with both remaining fields "main", the window the fixture's
    // grant lists.
    return {true, "app://localhost/index.html", "main", "main"};
}

struct Fixture {
    Fixture() {
        CommandGrant g;
        g.windows = {"main"};
        // "echo.missing" is granted too, so a test can show that a granted name the service lacks
        // is reported as not found rather than refused.
        grants.allowed["echo.op"] = {g};
        grants.allowed["echo.missing"] = {g};
    }
    Answer call(const std::string& name, const CallOrigin& origin, std::string key = "k3y") {
        // Returning false for names it does not own lets the bridge fall through to the not-found
        // answer; for "mine" it records the name and answers true.
        Bridge bridge("k3y", &grants, {&echo}, [this](CommandCall&& c) {
            if (c.name != "mine") return false;
            handled = c.name;
            c.resolver.resolve_json("true");
            return true;
        });
        test_support::Recorder rec;
        // dispatch returns whether the call passed the bridge's checks, kept in admitted.
        admitted = bridge.dispatch(PageCall{key, name, Json{{"a", 1}}}, origin, rec.resolver());
        auto a = rec.now();
        EXPECT_TRUE(a) << name;
        // If nothing answered, the EXPECT above has already failed, and a default Answer is
        // returned so the test can go on.
        return a.value_or(Answer{});
    }
    PermissionGrants grants;
    EchoService echo;
    std::string handled;
    bool admitted = false;  // what the last call's dispatch said
};

}  // namespace

TEST(AppOrigin, OnlyOurSchemeAndHost) {
    EXPECT_TRUE(is_app_origin_url("app://localhost/index.html"));
    EXPECT_TRUE(is_app_origin_url("app://localhost"));
    // The host must be exactly localhost: a longer host sharing the prefix, or any port, is
    // rejected.
    EXPECT_FALSE(is_app_origin_url("app://localhost.evil.example/index.html"));
    EXPECT_FALSE(is_app_origin_url("app://localhost:8080/index.html"));
    EXPECT_FALSE(is_app_origin_url("http://localhost/index.html"));
    EXPECT_FALSE(is_app_origin_url("about:blank"));
    EXPECT_FALSE(is_app_origin_url(""));
}

TEST(InvokeKey, FreshAndLongEnough) {
    // value() shows make_invoke_key returns a result that can fail; here it must succeed, giving
    // 64 lowercase hex characters, different on each call.
    const std::string a = make_invoke_key().value(), b = make_invoke_key().value();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(PageCallMessage, ParsesAndRefusesMalformed) {
    auto ok = parse_page_call(R"({"key":"k","name":"file_size","args":{"path":"/x"}})");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->key, "k");
    EXPECT_EQ(ok->name, "file_size");
    EXPECT_EQ(ok->args["path"], "/x");
    auto no_args = parse_page_call(R"({"key":"k","name":"is_store_install"})");
    ASSERT_TRUE(no_args.ok());
    // A message without args still gets args as a JSON object.
    EXPECT_TRUE(no_args->args.is_object());
    // Missing name, a bare string, args as an array, empty text, truncated JSON and a misspelt
    // literal are all refused.
    for (const char* bad : {R"({"key":"k"})", R"("file_size")", R"({"name":"x","args":[1,2]})", "", "{", "nul"})
        EXPECT_FALSE(parse_page_call(bad).ok()) << bad;
}

std::string nested(std::size_t depth, std::string_view inner = "") {
    // For example, nested(3, "x") gives "[[[x]]]".
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(PageCallMessage, DeepNestingIsRefusedBeforeParsing) {
    const std::string refusal = "page call refused: its arguments are nested deeper than 256 levels";
    auto call_with = [](const std::string& value) {
        return R"({"key":"k","name":"file_size","args":{"path":)" + value + "}}";
    };
    // The message and its arguments object take two levels.
    EXPECT_TRUE(parse_page_call(call_with(nested(254))).ok());
    // With the message and args objects taking two levels, 254 arrays reach 256 and pass, while
    // 255 reach 257; 100000 levels get the same refusal from the pre-check.
    EXPECT_EQ(parse_page_call(call_with(nested(255))).error(), refusal);
    EXPECT_EQ(parse_page_call(call_with(nested(100000))).error(), refusal);
    // Brackets inside texts are text, escaped quotes included.
    const std::string brackets = "\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"";
    // The path text holds 300 '[', an escaped quote and 300 '{'. The depth check must skip string
    // contents and must not end the string at the escaped quote, or this would count as far too
    // deep.
    auto text = parse_page_call(call_with(brackets));
    ASSERT_TRUE(text.ok()) << text.error();
    // 300 + 1 + 300 = 601 characters once the escape is decoded.
    EXPECT_EQ(text->args["path"].get<std::string>().size(), 601u);
    // Unmatched closers do not count toward depth, and the three nested arrays reach exactly the
    // limit of 3, which is allowed.
    EXPECT_EQ(check_json_depth(std::string(300, '}') + nested(3), 3).ok(), true);
    // Object, array, object make three levels, over a limit of 2, so objects and arrays count
    // alike.
    EXPECT_FALSE(check_json_depth("{\"a\":[{}]}", 2).ok());
}

TEST(CallOriginOfFrame, OnlyTheMainFrameOfTheAppOriginIsLocal) {
    struct Case {
        CallingFrame frame;
        bool local;
    };
    // Only a main frame on an app-origin URL is local; url is copied from the frame in every case.
    const Case cases[] = {
        {{true, "app://localhost/index.html"}, true},
        {{false, "app://localhost/index.html"}, false},  // a frame of our own page
        {{false, "about:srcdoc"}, false},
        {{false, "about:blank"}, false},
        {{true, "about:blank"}, false},
        {{true, "https://example.com/"}, false},
        {{true, ""}, false},
    };
    for (const auto& c : cases) {
        const CallOrigin o = call_origin(c.frame);
        EXPECT_EQ(o.local, c.local) << c.frame.uri << " main " << c.frame.main_frame;
        EXPECT_EQ(o.url, c.frame.uri);
    }
}

TEST(Bridge, RoutesToServiceOrCommandHandler) {
    Fixture f;
    Answer a = f.call("echo.op", app_page());
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.payload, R"({"a":1})");
    a = f.call("mine", app_page());
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(f.handled, "mine");
}

TEST(Bridge, UnknownNamesAreNotFound) {
    Fixture f;
    // A trailing space, an unknown prefix, an empty service part and a bare service name all end
    // as not found, with the name repeated as given.
    for (std::string name : {"nobody", "file_size ", "other.op", ".op", "echo"}) {
        Answer a = f.call(name, app_page());
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, "Command " + name + " not found");
    }
    // Granted, but the service has no such operation.
    Answer a = f.call("echo.missing", app_page());
    EXPECT_EQ(a.payload, "Command echo.missing not found");
}

TEST(Bridge, EveryNameUnderAServicePrefixIsJudgedByTheGrants) {
    Fixture f;
    // The shell's core services it does not offer, and operations our own
    // services do not have, are refused as not allowed, never "not found".
    for (std::string name : {"window.close", "window.set_size", "webview.print", "menu.new", "app.exit", "path.resolve",
                             "echo.unlisted", "echo."}) {
        // window, webview, menu, app and path count as service prefixes though no such service is
        // given to this bridge, so their names are judged by the grants; "other" is not one, so
        // "other.op" above was not found.
        Answer a = f.call(name, app_page());
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.payload, "Command " + name + " not allowed by ACL");
    }
    EXPECT_TRUE(f.handled.empty());
    EXPECT_EQ(f.echo.calls, 0);
}

TEST(Bridge, RefusesWithoutTheKey) {
    Fixture f;
    // The key must match exactly: empty, a prefix, a trailing space and different case all fail.
    for (std::string key : {"", "k3", "k3y ", "K3Y"}) {
        Answer a = f.call("mine", app_page(), key);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, "Command mine refused: the call lacks this start's key");
    }
    EXPECT_TRUE(f.handled.empty());
    EXPECT_EQ(f.echo.calls, 0);
}

TEST(Bridge, RefusesForeignPagesOtherWindowsAndUngrantedOperations) {
    Fixture f;
    const CallOrigin foreign{false, "http://127.0.0.1:8000/", "main", "main"};
    // A non-local origin is refused by the grants even for "mine", which the command handler would
    // otherwise take.
    EXPECT_EQ(f.call("echo.op", foreign).payload, "Command echo.op not allowed by ACL");
    EXPECT_EQ(f.call("mine", foreign).payload, "Command mine not allowed by ACL");
    const CallOrigin other_window{true, "app://localhost/index.html", "second", "second"};
    // The grant lists only window "main", so the same page in window "second" is refused.
    EXPECT_EQ(f.call("echo.op", other_window).payload, "Command echo.op not allowed by ACL");
    EXPECT_EQ(f.call("echo.unlisted", app_page()).payload, "Command echo.unlisted not allowed by ACL");
    // A frame inside our own page, such as a sandboxed srcdoc frame handed the key.
    for (const char* frame_uri : {"app://localhost/index.html", "about:srcdoc"}) {
        // call_origin marks subframes as not local, so the app URL and the right key are not
        // enough.
        const CallOrigin subframe = call_origin(CallingFrame{false, frame_uri});
        EXPECT_EQ(f.call("echo.op", subframe).payload, "Command echo.op not allowed by ACL");
        EXPECT_EQ(f.call("mine", subframe).payload, "Command mine not allowed by ACL");
    }
    EXPECT_EQ(f.echo.calls, 0);
    EXPECT_TRUE(f.handled.empty());
}

TEST(Bridge, DeniedWinsOverAllowed) {
    Fixture f;
    CommandGrant g;
    // A default grant in denied refuses the name even though allowed still grants window "main".
    f.grants.denied["echo.op"] = {g};
    EXPECT_EQ(f.call("echo.op", app_page()).payload, "Command echo.op not allowed by ACL");
}

// A started update counts its window as working only on an admitted call, so
// the bridge must say admitted for no call it refused.
TEST(Bridge, SaysAdmittedOnlyForCallsThatPassedItsChecks) {
    struct Case {
        const char* name;
        CallOrigin origin;
        std::string key;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"echo.op", app_page(), "k3y", true},
        {"mine", app_page(), "k3y", true},
        {"nobody", app_page(), "k3y", true},  // passed the checks, then not found
        {"echo.op", app_page(), "k3", false},
        {"mine", app_page(), "", false},
        {"echo.unlisted", app_page(), "k3y", false},
        {"mine", {false, "http://127.0.0.1:8000/", "main", "main"}, "k3y", false},
        {"mine", call_origin(CallingFrame{false, "app://localhost/index.html"}), "k3y", false},
        {"echo.op", call_origin(CallingFrame{false, "about:srcdoc"}), "k3y", false},
        {"echo.op", {true, "app://localhost/index.html", "second", "second"}, "k3y", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        // admitted starts at the opposite of the expected value, so the check fails unless
        // dispatch actually wrote it.
        f.admitted = !c.admitted;
        f.call(c.name, c.origin, c.key);
        EXPECT_EQ(f.admitted, c.admitted) << c.name << " from " << c.origin.url << " key " << c.key;
    }
}

TEST(RequestPolicy, OnlyTheAppOriginAndThePagesOwnDataAndBlobs) {
    struct Case {
        const char* uri;
        bool allowed;
    };
    // The data scheme matches in any case; a blob URL passes only when its inner origin is the app
    // origin.
    const Case cases[] = {
        {"app://localhost/index.html", true},
        {"app://localhost/assets/pdf.worker.min-x.mjs", true},
        {"data:image/png;base64,iVBORw0KGgo=", true},
        {"DATA:text/plain,x", true},
        {"blob:app://localhost/0b7a2b52-6a3c-4b57-9d2e-3a1f3c6f9e11", true},
        {"blob:https://example.com/0b7a2b52", false},
        {"blob:null/0b7a2b52", false},
        {"http://127.0.0.1:8000/", false},
        {"https://example.com/x.png", false},
        {"ws://127.0.0.1:8000/socket", false},
        {"wss://example.com/", false},
        {"file:///etc/passwd", false},
        {"app://localhost.example.com/", false},
        {"app://localhost:1/", false},
        {"ftp://example.com/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(page_may_request(c.uri), c.allowed) << c.uri;
}

TEST(PageCallMessageTrip, CallAndAnswerSurviveAndBadUtf8IsMadeValid) {
    // ref_sink holds a reference whether or not the new GVariant is floating, and the unref below
    // releases it.
    GVariant* call = g_variant_ref_sink(page_call_parameters(R"({"name":"x"})", CallingFrame{false, "about:srcdoc"}));
    const PageCallMessage m = read_page_call(call);
    g_variant_unref(call);
    EXPECT_EQ(m.text, R"({"name":"x"})");
    EXPECT_FALSE(m.frame.main_frame);
    EXPECT_EQ(m.frame.uri, "about:srcdoc");
    // 0xFF is not valid UTF-8; the payload comes back with U+FFFD, the replacement character, in
    // its place.
    GVariant* answer = g_variant_ref_sink(page_call_answer(false, "forbidden path: /a\xFF"));
    const PageCallAnswer a = read_page_call_answer(answer);
    g_variant_unref(answer);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "forbidden path: /a\xEF\xBF\xBD");
    // Anything else reads as a call from no frame, and as a failed answer.
    GVariant* other = g_variant_ref_sink(g_variant_new_string("x"));
    EXPECT_FALSE(read_page_call(other).frame.main_frame);
    EXPECT_FALSE(read_page_call_answer(other).ok);
    // A null variant also reads as a failed answer.
    EXPECT_FALSE(read_page_call_answer(nullptr).ok);
    g_variant_unref(other);
}
