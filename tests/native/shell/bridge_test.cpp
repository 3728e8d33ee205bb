#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include "test_resolver.hpp"

using namespace vellomar;
using namespace vellomar::shell;
using vellomar::test_support::Answer;

namespace {

// Answers "op" with its arguments and declines everything else.
class EchoService final : public Service {
public:
    std::string_view name() const override { return "echo"; }
    Result<void> initialise(const ServiceHost&) override { return {}; }
    bool handle(std::string_view operation, const Json& args, Resolver& resolver) override {
        if (operation != "op" && operation != "unlisted") return false;
        ++calls;
        resolver.resolve_json(args.dump());
        return true;
    }
    bool handle_bytes(std::string_view operation, const Json&, Bytes body, BytesAnswer answer) override {
        if (operation != "op") return false;
        body.push_back('!');
        answer(std::move(body));
        return true;
    }
    int calls = 0;
};

CallOrigin app_page() { return {true, "app://localhost/index.html", "main", "main"}; }

struct Fixture {
    Fixture() {
        CommandGrant g;
        g.windows = {"main"};
        grants.allowed["echo.op"] = {g};
        grants.allowed["echo.missing"] = {g};
    }
    Answer call(const std::string& name, const CallOrigin& origin, std::string key = "k3y") {
        Bridge bridge("k3y", &grants, {&echo}, [this](CommandCall&& c) {
            if (c.name != "mine") return false;
            handled = c.name;
            c.resolver.resolve_json("true");
            return true;
        });
        test_support::Recorder rec;
        bridge.dispatch(PageCall{key, name, {{"a", 1}}}, origin, rec.resolver());
        auto a = rec.now();
        EXPECT_TRUE(a) << name;
        return a.value_or(Answer{});
    }
    PermissionGrants grants;
    EchoService echo;
    std::string handled;
};

}  // namespace

TEST(AppOrigin, OnlyOurSchemeAndHost) {
    EXPECT_TRUE(is_app_origin_url("app://localhost/index.html"));
    EXPECT_TRUE(is_app_origin_url("app://localhost"));
    EXPECT_FALSE(is_app_origin_url("app://localhost.evil.example/index.html"));
    EXPECT_FALSE(is_app_origin_url("app://localhost:8080/index.html"));
    EXPECT_FALSE(is_app_origin_url("http://localhost/index.html"));
    EXPECT_FALSE(is_app_origin_url("about:blank"));
    EXPECT_FALSE(is_app_origin_url(""));
}

TEST(InvokeKey, FreshAndLongEnough) {
    const std::string a = make_invoke_key(), b = make_invoke_key();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(PageCallMessage, ParsesAndRefusesMalformed) {
    auto ok = parse_page_call(Json{{"key", "k"}, {"name", "file_size"}, {"args", {{"path", "/x"}}}});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->name, "file_size");
    EXPECT_EQ(ok->args["path"], "/x");
    auto no_args = parse_page_call(Json{{"key", "k"}, {"name", "is_store_install"}});
    ASSERT_TRUE(no_args.ok());
    EXPECT_TRUE(no_args->args.is_object());
    EXPECT_FALSE(parse_page_call(Json{{"key", "k"}}).ok());
    EXPECT_FALSE(parse_page_call(Json("file_size")).ok());
    EXPECT_FALSE(parse_page_call(Json{{"name", "x"}, {"args", {1, 2}}}).ok());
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
    for (std::string name : {"nobody", "file_size ", "other.op"}) {
        Answer a = f.call(name, app_page());
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, "Command " + name + " not found");
    }
    // Granted, but the service has no such operation.
    Answer a = f.call("echo.missing", app_page());
    EXPECT_EQ(a.payload, "Command echo.missing not found");
}

TEST(Bridge, RefusesWithoutTheKey) {
    Fixture f;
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
    EXPECT_EQ(f.call("echo.op", foreign).payload, "Command echo.op not allowed by ACL");
    EXPECT_EQ(f.call("mine", foreign).payload, "Command mine not allowed by ACL");
    const CallOrigin other_window{true, "app://localhost/index.html", "second", "second"};
    EXPECT_EQ(f.call("echo.op", other_window).payload, "Command echo.op not allowed by ACL");
    EXPECT_EQ(f.call("echo.unlisted", app_page()).payload, "Command echo.unlisted not allowed by ACL");
    EXPECT_EQ(f.echo.calls, 0);
    EXPECT_TRUE(f.handled.empty());
}

TEST(Bridge, DeniedWinsOverAllowed) {
    Fixture f;
    CommandGrant g;
    f.grants.denied["echo.op"] = {g};
    EXPECT_EQ(f.call("echo.op", app_page()).payload, "Command echo.op not allowed by ACL");
}

TEST(Bridge, BytesCallsPassTheSameChecks) {
    Fixture f;
    Bridge bridge("k3y", &f.grants, {&f.echo}, nullptr);
    auto run = [&](PageCall call, const CallOrigin& origin) {
        std::optional<Result<Bytes>> out;
        bridge.dispatch_bytes(std::move(call), origin, Bytes{'h', 'i'}, [&](Result<Bytes> r) { out = std::move(r); });
        EXPECT_TRUE(out);
        return std::move(*out);
    };
    auto ok = run(PageCall{"k3y", "echo.op", {}}, app_page());
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, (Bytes{'h', 'i', '!'}));
    EXPECT_EQ(run(PageCall{"bad", "echo.op", {}}, app_page()).error(),
              "Command echo.op refused: the call lacks this start's key");
    EXPECT_EQ(run(PageCall{"k3y", "echo.op", {}}, CallOrigin{false, "http://x/", "main", "main"}).error(),
              "Command echo.op not allowed by ACL");
    EXPECT_EQ(run(PageCall{"k3y", "file_size", {}}, app_page()).error(), "Command file_size not found");
}
