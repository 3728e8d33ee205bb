/*
 * Tests the checks on whole-file byte calls made in the web process. A PageBytesAccess record
 * carries the start's key, path scope lists, app folders and read and write grants.
 * admit_page_bytes_call and admit_page_bytes_release accept only the app origin's main frame
 * holding that key with the needed grant. check_page_bytes_path applies the scope, and the record
 * is encoded as text for the web process and decoded there; refusal texts match the bridge's.
 */
#include "shell/page_bytes.hpp"

#include <gtest/gtest.h>

using namespace vellomar::shell;

namespace {

PageBytesAccess access_for_tests() {
    PageBytesAccess a;
    a.key = std::string(64, 'k');
    // The scope allows every path and denies the webview data under $APPLOCALDATA, which
    // check_page_bytes_path resolves against folders.local_data.
    a.scope = ScopeLists{{"**"}, {"$APPLOCALDATA/EBWebView/**"}};
    a.folders.local_data = "/home/u/.local/share/com.vellomar.desktop";
    a.read_granted = true;
    // Read is granted and write is not, so write_file is refused by the grants.
    a.write_granted = false;
    return a;
}

}  // namespace

TEST(PageBytes, AdmitsOnlyTheAppMainFrameWithTheKeyAndAGrant) {
    const auto a = access_for_tests();
    const CallingFrame app{true, "app://localhost/index.html"};
    const Json path{{"path", "/tmp/x.pdf"}};
    struct Case {
        CallingFrame frame;
        const char* op;
        std::string key;
        Json args;
        std::string expected;  // the path, or the refusal
    };
    const Case cases[] = {
        {app, "read_file", a.key, path, "/tmp/x.pdf"},
        {app, "read_file", std::string(64, 'x'), path, "Command fs.read_file refused: the call lacks this start's key"},
        {CallingFrame{false, "app://localhost/index.html"}, "read_file", a.key, path,
         "Command fs.read_file not allowed by ACL"},
        {CallingFrame{true, "https://example.com/"}, "read_file", a.key, path,
         "Command fs.read_file not allowed by ACL"},
        {CallingFrame{true, "app://localhostx/"}, "read_file", a.key, path, "Command fs.read_file not allowed by ACL"},
        {app, "write_file", a.key, path, "Command fs.write_file not allowed by ACL"},
        {app, "read_file", a.key, Json::object(),
         "invalid args `path` for command `fs.read_file`: command fs.read_file missing required key path"},
        {app, "read_file", a.key, Json{{"path", 5}},
         "invalid args `path` for command `fs.read_file`: invalid type: a number, expected a string"},
    };
    for (const auto& c : cases) {
        // On success the result is the path to read; a wrong key gives the key refusal, while a
        // wrong frame or missing grant gives the ACL text.
        auto r = admit_page_bytes_call(a, c.frame, c.op, c.key, c.args);
        EXPECT_EQ(r.ok() ? r.value() : r.error(), c.expected) << c.frame.uri << " " << c.op;
    }
}

TEST(PageBytes, AReleaseIsAdmittedAsTheReadItGivesBack) {
    auto a = access_for_tests();
    const CallingFrame app{true, "app://localhost/index.html"};
    const std::string refused_key = "Command fs.read_file refused: the call lacks this start's key";
    const std::string refused_acl = "Command fs.read_file not allowed by ACL";
    struct Case {
        CallingFrame frame;
        std::string key;
        bool read_granted;
        std::string expected;  // empty: admitted
    };
    // A release needs the same frame and key as a read, plus the read grant; an empty key and a
    // default CallingFrame are both refused.
    const Case cases[] = {
        {app, a.key, true, ""},
        {app, std::string(64, 'x'), true, refused_key},
        {app, "", true, refused_key},
        {CallingFrame{false, "app://localhost/index.html"}, a.key, true, refused_acl},
        {CallingFrame{true, "https://example.com/"}, a.key, true, refused_acl},
        {CallingFrame{}, a.key, true, refused_acl},
        {app, a.key, false, refused_acl},
    };
    for (const auto& c : cases) {
        a.read_granted = c.read_granted;
        auto r = admit_page_bytes_release(a, c.frame, c.key);
        EXPECT_EQ(r.ok() ? std::string() : r.error(), c.expected) << c.frame.uri << " " << c.read_granted;
    }
}

TEST(PageBytes, PathScopeAsTheFsService) {
    const auto a = access_for_tests();
    const std::string denied = a.folders.local_data + "/EBWebView/data/x";
    // A path under local_data matches the deny pattern, and a relative path is forbidden too.
    EXPECT_EQ(check_page_bytes_path(a, denied).error(), "forbidden path: " + denied);
    EXPECT_EQ(check_page_bytes_path(a, "relative/x").error(), "forbidden path: relative/x");
    EXPECT_TRUE(check_page_bytes_path(a, "/tmp/x.pdf").ok());
}

TEST(PageBytes, AccessSurvivesTheTripToTheWebProcess) {
    const auto a = access_for_tests();
    // Encoding then decoding must keep the key, deny list, folders and both grants.
    auto back = decode_page_bytes_access(encode_page_bytes_access(a));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->key, a.key);
    EXPECT_EQ(back->scope.deny, a.scope.deny);
    EXPECT_EQ(back->folders.local_data, a.folders.local_data);
    EXPECT_TRUE(back->read_granted);
    EXPECT_FALSE(back->write_granted);
    // Empty text, an empty object and an array are refused, as is a complete-looking record whose
    // key and folders are empty.
    for (const char* bad :
         {"", "{}", "[1]",
          R"({"key":"","scope":{"allow":[],"deny":[]},"folders":["","","","",""],"read":true,"write":true})"})
        EXPECT_FALSE(decode_page_bytes_access(bad).ok()) << bad;
}

// The web process compares canonical paths only, so it must be given the
// folders spelled that way, whatever the UI process was handed.
TEST(PageBytes, TheAccessRecordCarriesCanonicalFolders) {
    PermissionGrants grants;
    AppFolders spelled{"/h//.config/app/", "/h/./share/app", "/h/share/app/", "/h/.cache/./app", "/h/share/app//logs"};
    // Doubled slashes, "." segments and trailing slashes are removed from each folder, so
    // differently spelled data and local_data folders end up equal.
    const auto a = page_bytes_access(std::string(64, 'k'), grants, spelled);
    EXPECT_EQ(a.folders.config, "/h/.config/app");
    EXPECT_EQ(a.folders.data, "/h/share/app");
    EXPECT_EQ(a.folders.local_data, "/h/share/app");
    EXPECT_EQ(a.folders.cache, "/h/.cache/app");
    EXPECT_EQ(a.folders.log, "/h/share/app/logs");
}
