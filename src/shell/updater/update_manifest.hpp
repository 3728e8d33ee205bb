#pragma once
// The update manifest served at ".../updates/latest.json" (format in the
// README) and the one decision made from it: is there a strictly newer
// version for this platform, and where is its signed package.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/semver.hpp"

namespace vellomar::shell::updater {

// Largest manifest read; a bigger answer is not a manifest.
inline constexpr std::size_t max_manifest_bytes = 1 << 20;
// Largest package accepted, whatever the manifest announces.
inline constexpr std::uint64_t max_package_bytes = std::uint64_t{512} << 20;

struct UpdateOffer {
    std::string version;  // as the manifest gives it
    SemVer semver;
    std::string url;         // https
    std::uint64_t size = 0;  // bytes, exactly
    std::string signature;   // the text of the package's ".minisig" file
    std::string notes;       // may be empty
};

// The platform's key in the manifest's "platforms" object, e.g. "linux-x86_64".
std::string_view update_platform();

// Reads a manifest. Nothing (no error) when its version is not newer than
// `current`; an error when the text is not a valid manifest or a newer
// version has no valid package for `platform`.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text, const SemVer& current,
                                                        std::string_view platform);

}  // namespace vellomar::shell::updater
