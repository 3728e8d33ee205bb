// Semantic versions: what parses, and the order updates are offered in.

#include "shell/semver.hpp"

#include <gtest/gtest.h>

using namespace vellomar::shell;

namespace {

SemVer v(const char* text) {
    auto r = parse_semver(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : SemVer{};
}

}  // namespace

TEST(SemVer, ParsesAndRefuses) {
    auto parsed = parse_semver("1.20.3-beta.1+build.5");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, (SemVer{1, 20, 3, "beta.1", "build.5"}));
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "-1.2.3", "1..3"})
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

TEST(SemVer, Precedence) {
    // Each is lower than the next (the order semver.org gives).
    const char* ascending[] = {"0.2.1",      "0.2.2-alpha",  "0.2.2-alpha.1", "0.2.2-alpha.beta",
                               "0.2.2-beta", "0.2.2-beta.2", "0.2.2-beta.11", "0.2.2-rc.1",
                               "0.2.2",      "0.2.10",       "0.10.0",        "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(compare_semver(v(ascending[i]), v(ascending[i + 1])), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_semver(v(ascending[i + 1]), v(ascending[i])), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_EQ(compare_semver(v("0.2.2+build.5"), v("0.2.2")), 0);  // build metadata has no precedence
}
