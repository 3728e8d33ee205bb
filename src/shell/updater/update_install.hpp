#pragma once
// The decisions between an offer and an installed version folder, in the
// order they are made: what is refused before the download, and what the
// downloaded bytes must prove before anything is unpacked. The manifest is
// not signed; the trusted comment of the package's signature is, so the
// version and the platform are taken from there:
//
//   trusted comment: vellomar <version> linux-<machine>
//
// exactly, as scripts/make-update-package.sh writes it.

#include <string>
#include <string_view>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "minisign.hpp"
#include "package_install.hpp"
#include "update_manifest.hpp"

namespace vellomar::shell::updater {

// "vellomar 0.3.0 linux-x86_64".
std::string signed_comment_for(std::string_view version, std::string_view platform);

// Before the download: the offer is strictly newer than the running version
// and the layout can take it (check_installable).
Result<void> check_before_download(const InstalledLayout& layout, const UpdateOffer& offer, const SemVer& running);

// After the download: the signature verifies with `key`, its trusted comment
// names exactly the offer's version and `platform`, the version is strictly
// newer than `running`; only then is the package installed (install_package).
// The answer is the new version's folder, not current yet.
Result<InstalledVersion> install_signed_update(const InstalledLayout& layout, const MinisignPublicKey& key,
                                               const Bytes& package, const UpdateOffer& offer, const SemVer& running,
                                               std::string_view platform);

}  // namespace vellomar::shell::updater
