/*
 * Tests path handling from common/paths.hpp. fold_path is checked as pure text folding.
 * canonical_path is checked against a real tree of folders and relative, absolute, dangling and
 * looping links made under the temporary directory. Its results are compared with the canonical
 * form of that tree's own folder.
 */
#include "common/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace vellomar;

TEST(FoldPath, FoldsWithoutTouchingTheDisk) {
    // Repeated slashes, "." and a trailing slash are dropped, but ".." stays, since resolving it
    // would need to know whether the part before it is a link.
    const std::pair<const char*, const char*> cases[] = {
        {"/a//b/./c/", "/a/b/c"}, {"/", "/"}, {"//", "/"}, {"/./", "/"}, {"/a/../b", "/a/../b"}, {"a//b/", "a/b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(fold_path(in), out) << in;
}

TEST(CanonicalPath, FollowsLinksEvenToPlacesNotThereYet) {
    const fs::path made = fs::temp_directory_path() / ("vellomar-paths-" + std::to_string(::getpid()));
    // Clears a tree left by an earlier run under the same process id.
    fs::remove_all(made);
    fs::create_directories(made / "real" / "sub");
    // Expected results use this canonical form because a linked temporary folder would resolve to
    // it.
    const std::string dir = fs::canonical(made).string();  // the temporary folder may itself be a link
    fs::create_symlink("real", made / "home");             // relative
    fs::create_symlink(dir + "/real/sub", made / "abs");   // absolute
    fs::create_symlink("real/not-yet", made / "dangling");
    fs::create_symlink("loop-b", made / "loop-a");
    fs::create_symlink("loop-a", made / "loop-b");
    const std::string m = made.string();
    const std::pair<std::string, std::string> cases[] = {
        {m + "/real/sub", dir + "/real/sub"},
        {m + "/real/sub/", dir + "/real/sub"},
        {m + "//real/./sub", dir + "/real/sub"},
        {m + "/home/sub/f.pdf", dir + "/real/sub/f.pdf"},
        {m + "/home/./sub//", dir + "/real/sub"},
        {m + "/abs/f.pdf", dir + "/real/sub/f.pdf"},
        {m + "/abs/..", dir + "/real"},  // ".." after a link is taken from its target
        {m + "/dangling", dir + "/real/not-yet"},
        {m + "/dangling/deeper/x", dir + "/real/not-yet/deeper/x"},
        {m + "/missing/../home/sub", dir + "/real/sub"},
        {"/", "/"},
        {"/..", "/"},
    };
    for (const auto& [in, out] : cases) {
        auto r = canonical_path(in);
        ASSERT_TRUE(r.ok()) << in << ": " << r.error();
        EXPECT_EQ(*r, out) << in;
    }
    auto loop = canonical_path(m + "/loop-a/x");
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error(), "Too many levels of symbolic links (os error 40)");

    // A relative path resolves against the working folder, which is put back before the asserts so
    // a failure cannot leave the process elsewhere.
    const fs::path before = fs::current_path();
    fs::current_path(made / "home");
    auto relative = canonical_path("sub/../f.pdf");
    fs::current_path(before);
    ASSERT_TRUE(relative.ok());
    EXPECT_EQ(*relative, dir + "/real/f.pdf");
    fs::remove_all(made);
}
