/*
 * Tests the access-list helpers: glob matching with a chosen separator, app folders named after an
 * identifier, and the difference between the lexical path check and the resolved one. The scope
 * lists hold allow patterns then deny patterns, with $APPLOCALDATA standing for the local-data
 * folder. The resolved check follows links, including dangling ones, and compares canonical paths
 * with canonical folders, so a link or an odd spelling cannot reach the web view's data.
 */
#include "shell/acl.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

using namespace vellomar::shell;
namespace fs = std::filesystem;

// With '/' as separator, * and ? never match a slash; ** does, and also matches the folder itself
// but not a sibling sharing its prefix. Matching is case-sensitive.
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

// Separator 0 lets * run across slashes; the literal prefix must still match exactly.
TEST(Glob, UrlPatternsCrossSlashes) {
    EXPECT_TRUE(glob_match("https://*", "https://example.com/a/b?c", 0));
    EXPECT_FALSE(glob_match("https://*", "http://example.com", 0));
    EXPECT_TRUE(glob_match("mailto:*", "mailto:someone@example.com", 0));
}

// Each folder is its base plus the identifier, and local_data is the same as data.
TEST(AppFolders, NamedAfterTheIdentifier) {
    auto f = app_folders_for("com.vellomar.desktop", "/h/.config", "/h/.local/share", "/h/.cache");
    EXPECT_EQ(f.config, "/h/.config/com.vellomar.desktop");
    EXPECT_EQ(f.data, "/h/.local/share/com.vellomar.desktop");
    EXPECT_EQ(f.local_data, f.data);
    EXPECT_EQ(f.cache, "/h/.cache/com.vellomar.desktop");
}

// The link hides the denied folder from the lexical check but not from the resolved one. The error
// names the path as given, and a file not yet made in an admitted folder passes.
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

// However the XDG variables spell the folders, the web view's data stays out
// of reach, by every spelling of its paths, and the rest of the data folder
// stays open.
TEST(CheckPathResolved, TheWebViewDataIsDeniedHoweverTheFoldersAreSpelled) {
    const fs::path made = fs::temp_directory_path() / ("vellomar-acl-spell-" + std::to_string(::getpid()));
    fs::remove_all(made);
    const fs::path real_home = fs::path(made) / "real-home";
    fs::create_directories(real_home / ".local/share/com.vellomar.desktop/EBWebView/data");
    fs::create_directories(real_home / ".config");
    fs::create_directories(real_home / ".cache");
    // The link target is relative, so it resolves beside the link within made.
    fs::create_symlink("real-home", made / "home");  // HOME reached through a link
    const std::string real = fs::canonical(real_home).string();
    const std::string link = (made / "home").string();
    const std::string app_data = real + "/.local/share/com.vellomar.desktop";
    ScopeLists scope{{"**"}, {"$APPLOCALDATA/EBWebView/**"}};

    // Eight spellings of the data home: trailing slashes, "." steps, doubled slashes, the linked
    // home and a ".." step. Each must canonicalise to the same app_data.
    const std::string spellings[] = {
        real + "/.local/share", real + "/.local/share/", real + "/./.local/share",    real + "//.local//share",
        link + "/.local/share", link + "/.local/share/", link + "/./.local/./share/", real + "/.local/../.local/share",
    };
    for (const auto& data_home : spellings) {
        const AppFolders f = canonical_app_folders(
            app_folders_for("com.vellomar.desktop", link + "/.config", data_home, link + "/.cache"));
        EXPECT_EQ(f.local_data, app_data) << data_home;
        // A path with a ".." step is refused before any folder is looked at.
        const std::string as_spelled = data_home.find("..") == std::string::npos
                                           ? data_home + "/com.vellomar.desktop"
                                           : link + "/.local/share/com.vellomar.desktop";
        // The real path, a file not yet made, the folder itself through the link, a "." step and a
        // doubled slash are all refused.
        for (const std::string& denied :
             {app_data + "/EBWebView/data/localstorage.sqlite3", as_spelled + "/EBWebView/data/new-file",
              link + "/.local/share/com.vellomar.desktop/EBWebView", as_spelled + "/./EBWebView/data/",
              as_spelled + "//EBWebView/not-yet/x"}) {
            auto r = check_path_resolved(scope, f, denied);
            ASSERT_FALSE(r.ok()) << data_home << " :: " << denied;
            EXPECT_EQ(r.error(), "forbidden path: " + denied);
        }
        // EBWebViewer shares only a prefix with the denied folder and must stay open, like files
        // beside it.
        for (const std::string& admitted :
             {app_data + "/notes.pdf", as_spelled + "/EBWebViewer/x.pdf", link + "/x.pdf"})
            EXPECT_TRUE(check_path_resolved(scope, f, admitted).ok()) << data_home << " :: " << admitted;
    }
    fs::remove_all(made);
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
    // local_data is canonical so it matches the canonical target of the link even if the temp
    // folder is itself reached through a link.
    f.local_data = fs::canonical(dir / "data").string();
    ScopeLists scope{{"**"}, {"$APPLOCALDATA/EBWebView/**"}};
    const std::string via_link = (dir / "innocent.pdf").string();
    EXPECT_TRUE(check_path(scope, f, via_link).ok());  // lexically fine
    // The link dangles because planted.db does not exist, yet the check follows it to its target
    // and refuses it.
    auto r = check_path_resolved(scope, f, via_link);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "forbidden path: " + via_link);
    fs::remove_all(dir);
}
