// The shipped grants as the page meets them.
#include <gtest/gtest.h>

#include "config/build_app_context.hpp"
#include "shell/acl.hpp"

using namespace vellomar;
using namespace vellomar::shell;

namespace {

// A call from the application's own page in the main window; the leading flag is what differs from
// the foreign origin below, and the two labels are what differ from other_window.
const CallOrigin main_page{true, "app://localhost/index.html", "main", "main"};
// Fixed folders make the scope checks the same on every machine; the denied paths below sit in the
// data folder built from the identifier and the second path.
const AppFolders folders =
    app_folders_for("com.vellomar.desktop", "/home/u/.config", "/home/u/.local/share", "/home/u/.cache");

// Grants are built once and kept static; each call checks one path against the fs scope with the
// fixed folders.
Result<void> path(std::string_view p) {
    static const auto grants = config::permission_grants();
    return check_path(grants.service_scopes.at("fs"), folders, p);
}

}  // namespace

// What the front end calls, and what the page may not call, are checked
// through the application's own routing in tests/native/lib/page_calls_test.cpp.

TEST(Grants, OperationsOfTwoGrantedSetsCarryTwoGrantsThatBehaveAsOne) {
    const auto g = config::permission_grants();
    for (const char* name : {"fs.read_file", "opener.reveal_item_in_dir"}) {
        // Each of these operations is granted by two entries, and the main page must still pass.
        ASSERT_EQ(g.allowed.at(name).size(), 2u) << name;
        EXPECT_TRUE(check_call(g, name, true, main_page).ok());
    }
    // Every grant must be non-empty, local-only and limited to the main window.
    for (const auto& [name, grants] : g.allowed) {
        ASSERT_FALSE(grants.empty()) << name;
        for (const auto& grant : grants) {
            EXPECT_TRUE(grant.local) << name;
            EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << name;
        }
    }
    EXPECT_TRUE(g.denied.empty());
    // guard_own_commands is expected off; the next test shows own commands passing locally with no
    // grant entry.
    EXPECT_FALSE(g.guard_own_commands);
}

TEST(Grants, OwnCommandsNeedNoGrantLocallyAndAreRefusedElsewhere) {
    const auto g = config::permission_grants();
    const CallOrigin foreign{false, "https://example.com/", "main", "main"};
    const CallOrigin other_window{true, "app://localhost/index.html", "other", "other"};
    // Own commands are passed with the third argument false; locally they pass, and from a
    // non-local origin they fail with the ACL message naming the command.
    for (const char* name : {"file_size", "is_store_install", "compress_pdf"}) {
        EXPECT_TRUE(check_call(g, name, false, main_page).ok()) << name;
        EXPECT_EQ(check_call(g, name, false, foreign).error(), std::string("Command ") + name + " not allowed by ACL");
    }
    // Granted operations are refused from a foreign origin and from a local page in a window the
    // grants do not list.
    EXPECT_FALSE(check_call(g, "fs.read_file", true, foreign).ok());
    EXPECT_FALSE(check_call(g, "fs.read_file", true, other_window).ok());
}

TEST(Grants, FilesAnywhereExceptTheWebViewDataFolder) {
    // Allowed paths include removable media, spaces, non-ASCII names, other files in the data
    // folder, and a sibling folder whose name only extends the denied folder's name, so matching
    // works on whole path components.
    for (const char* ok :
         {"/home/u/Documents/a.pdf", "/media/usb/x.pdf", "/home/u/.local/share/com.vellomar.desktop/notes.pdf",
          "/home/u/.local/share/com.vellomar.desktop/EBWebViewer/x.pdf", "/tmp/a b/ć.pdf"})
        EXPECT_TRUE(path(ok).ok()) << ok;
    // Denied: the web view folder itself and anything under it, even with a doubled slash or a ./
    // step; the error repeats the path as given.
    for (const char* denied : {"/home/u/.local/share/com.vellomar.desktop/EBWebView/x",
                               "/home/u/.local/share/com.vellomar.desktop/EBWebView/a/b/c/LocalStorage.db",
                               "/home/u/.local/share/com.vellomar.desktop//EBWebView/x",
                               "/home/u/.local/share/com.vellomar.desktop/./EBWebView/x",
                               "/home/u/.local/share/com.vellomar.desktop/EBWebView"}) {
        auto r = path(denied);
        ASSERT_FALSE(r.ok()) << denied;
        EXPECT_EQ(r.error(), std::string("forbidden path: ") + denied);
    }
}

TEST(Grants, ParentStepsAreRefusedBeforeTheScopes) {
    // Any .. component fails with the traversal message before the scopes are consulted, wherever
    // it sits; a name that merely starts with .. passes, and a relative path is refused as
    // forbidden.
    for (const char* p : {"/home/u/../etc/passwd", "..", "/a/..", "../x"}) {
        auto r = path(p);
        ASSERT_FALSE(r.ok()) << p;
        EXPECT_EQ(r.error(), "cannot traverse directory, rewrite the path without the use of `../`");
    }
    EXPECT_TRUE(path("/home/u/..hidden/a.pdf").ok());
    EXPECT_EQ(path("relative.pdf").error(), "forbidden path: relative.pdf");
}

TEST(Grants, LinksMailTelAndWebOnly) {
    const auto g = config::permission_grants();
    const auto& scope = g.service_scopes.at("opener");
    // Only https, http, mailto and tel links open, and the scheme match is case-sensitive, so
    // upper-case HTTPS is refused, as is an empty string; the error quotes the link.
    for (const char* ok : {"https://vellomar.app/help", "http://example.com", "mailto:a@b.c", "tel:+48123456789"})
        EXPECT_TRUE(check_link(scope, ok, "").ok()) << ok;
    for (const char* bad : {"file:///etc/passwd", "ftp://example.com/x", "javascript:alert(1)", "HTTPS://x", ""}) {
        auto r = check_link(scope, bad, "");
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + bad);
    }
    // Naming a program to open the link with makes even an allowed link fail.
    EXPECT_FALSE(check_link(scope, "https://vellomar.app", "firefox").ok());
}
