#pragma once
// Semantic versions: the application's own and the ones update manifests
// announce.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vellomar::shell {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    // Equal in every part, build metadata too; precedence is compare_semver's.
    bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]", numbers without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

// Semantic-version precedence: <0, 0 or >0. Build metadata is ignored;
// a pre-release ranks below its release; pre-release identifiers compare
// numerically when both are numbers, numbers below words, else as ASCII.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vellomar::shell
