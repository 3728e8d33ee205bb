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
    auto operator<=>(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]", numbers without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

}  // namespace vellomar::shell
