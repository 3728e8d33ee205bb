/*
 * Checks an update offer twice. Before the download, it checks the version order and whether the
 * layout can take the version. After the download, it checks the signature, its trusted comment
 * and the version order again, and only then unpacks the package into its folder.
 */
#include "update_install.hpp"

namespace vellomar::shell::updater {

namespace {

Result<void> check_newer(const UpdateOffer& offer, const SemVer& running) {
    // Only the sign of the comparison matters: zero is the same version, negative is an older one,
    // and only a positive result passes.
    const int order = compare_semver(offer.semver, running);
    if (order == 0) return make_error("this version is already installed");
    if (order < 0) return make_error("the update's version " + offer.version + " is older than the running one");
    return {};
}

}  // namespace

std::string signed_comment_for(std::string_view version, std::string_view platform) {
    return "vellomar " + std::string(version) + " " + std::string(platform);
}

Result<void> check_before_download(const InstalledLayout& layout, const UpdateOffer& offer, const SemVer& running) {
    if (auto newer = check_newer(offer, running); !newer) return newer;
    return check_installable(layout, offer.version);
}

Result<InstalledVersion> install_signed_update(const InstalledLayout& layout, const MinisignPublicKey& key,
                                               const Bytes& package, const UpdateOffer& offer, const SemVer& running,
                                               std::string_view platform) {
    auto comment = verify_minisign(key, package.data(), package.size(), offer.signature);
    if (!comment) return std::move(comment).take_error();
    const std::string expected = signed_comment_for(offer.version, platform);
    // An exact text match: for version 0.3.0 on linux-x86_64 the comment must read "vellomar 0.3.0
    // linux-x86_64", so a package signed for another version or machine is refused even though its
    // signature verifies.
    if (*comment != expected)
        return make_error("the update package was signed as \"" + *comment + "\", not as \"" + expected + "\"");
    if (auto newer = check_newer(offer, running); !newer) return std::move(newer).take_error();
    return install_package(layout, package, offer.version);
}

}  // namespace vellomar::shell::updater
