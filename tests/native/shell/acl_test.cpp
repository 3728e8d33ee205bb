#include "shell/acl.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

using namespace vellomar::shell;
namespace fs = std::filesystem;

TEST(Glob, PathPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"**", "/any/where/file.pdf", true},
        {"**", "", true},
        {"/a/*", "/a/b", true},
        {"/a/*", "/a/b/c", false},
        {"/a/**", "/a/b/c", true},
        {"/a/**", "/a", true},  // the folder itself
        {"/a/**", "/ab", false},
        {"/a/?.pdf", "/a/x.pdf", true},
        {"/a/?.pdf", "/a//.pdf", false},
        {"/a/b", "/a/B", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text, '/'), c.match) << c.pattern << " " << c.text;
}

TEST(Glob, UrlPatternsCrossSlashes) {
    EXPECT_TRUE(glob_match("https://*", "https://example.com/a/b?c", 0));
    EXPECT_FALSE(glob_match("https://*", "http://example.com", 0));
    EXPECT_TRUE(glob_match("mailto:*", "mailto:someone@example.com", 0));
}

TEST(AppFolders, NamedAfterTheIdentifier) {
    auto f = app_folders_for("com.vellomar.desktop", "/h/.config", "/h/.local/share", "/h/.cache");
    EXPECT_EQ(f.config, "/h/.config/com.vellomar.desktop");
    EXPECT_EQ(f.data, "/h/.local/share/com.vellomar.desktop");
    EXPECT_EQ(f.local_data, f.data);
    EXPECT_EQ(f.cache, "/h/.cache/com.vellomar.desktop");
}

TEST(CheckPathResolved, ALinkIntoADeniedFolderIsRefused) {
    const fs::path dir = fs::temp_directory_path() / ("vellomar-acl-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data" / "EBWebView");
    fs::create_symlink(dir / "data" / "EBWebView", dir / "innocent");
    AppFolders f;
    f.local_data = (dir / "data").string();
    ScopeLists scope{{"**"}, {"$APPLOCALDATA/EBWebView/**"}};
    const std::string via_link = (dir / "innocent" / "cookies").string();
    EXPECT_TRUE(check_path(scope, f, via_link).ok());  // lexically fine
    auto r = check_path_resolved(scope, f, via_link);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "forbidden path: " + via_link);
    EXPECT_TRUE(check_path_resolved(scope, f, (dir / "data" / "new.pdf").string()).ok());
    fs::remove_all(dir);
}

// The writer follows a dangling link to its target, so the check must too:
// a link to a file not yet made inside the web view's data is refused.
TEST(CheckPathResolved, ADanglingLinkIntoADeniedFolderIsRefused) {
    const fs::path dir = fs::temp_directory_path() / ("vellomar-acl-dangling-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data" / "EBWebView");
    fs::create_symlink(dir / "data" / "EBWebView" / "planted.db", dir / "innocent.pdf");
    fs::create_symlink("gone/too", dir / "data" / "EBWebView" / "gone");
    AppFolders f;
    f.local_data = fs::canonical(dir / "data").string();
    ScopeLists scope{{"**"}, {"$APPLOCALDATA/EBWebView/**"}};
    const std::string via_link = (dir / "innocent.pdf").string();
    EXPECT_TRUE(check_path(scope, f, via_link).ok());  // lexically fine
    auto r = check_path_resolved(scope, f, via_link);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "forbidden path: " + via_link);
    fs::remove_all(dir);
}
