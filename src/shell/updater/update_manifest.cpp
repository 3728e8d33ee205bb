/*
 * Turns the text of an update manifest into at most one offer. The JSON is parsed without
 * exceptions, and the top-level version and platforms are required. Only a strictly newer version
 * has its platform's package read, and that package must have an https address and a size within
 * bounds. A missing or mistyped member is an error, never a default.
 */
#include "update_manifest.hpp"

#include <nlohmann/json.hpp>

namespace vellomar::shell::updater {

namespace {

// Returns a pointer into `object`, or null when the key is absent; the pointer is valid only while
// `object` lives.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Fixed at compile time by the target architecture, so it names the machine this binary was built
// for.
std::string_view update_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text, const SemVer& current,
                                                        std::string_view platform) {
    if (text.size() > max_manifest_bytes) return make_error("the update manifest is too large");
    // With false as the third argument, a parse failure gives a discarded value instead of
    // throwing.
    const auto manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return make_error("the update manifest is not JSON");
    const auto* version = member(manifest, "version");
    if (!version || !version->is_string()) return make_error("the update manifest has no version");
    auto semver = parse_semver(version->get<std::string>());
    if (!semver) return make_error("the update manifest's version is not a semantic version");
    const auto* platforms = member(manifest, "platforms");
    if (!platforms || !platforms->is_object()) return make_error("the update manifest has no platforms");
    // The shape is checked before the versions are compared, so a malformed manifest is an error
    // even when it offers nothing newer. An equal or older version gives an empty answer.
    if (compare_semver(*semver, current) <= 0) return std::optional<UpdateOffer>{};

    const std::string key(platform);
    const auto* package = member(*platforms, key.c_str());
    if (!package || !package->is_object()) return make_error("the update has no package for " + key);
    const auto* url = member(*package, "url");
    const auto* size = member(*package, "size");
    const auto* signature = member(*package, "signature");
    if (!url || !url->is_string() || !size || !size->is_number_unsigned() || !signature || !signature->is_string())
        return make_error("the update's package for " + key + " needs url, size and signature");
    UpdateOffer offer;
    offer.version = version->get<std::string>();
    offer.semver = std::move(semver).value();
    offer.url = url->get<std::string>();
    offer.size = size->get<std::uint64_t>();
    offer.signature = signature->get<std::string>();
    if (const auto* notes = member(manifest, "notes"); notes && notes->is_string())
        offer.notes = notes->get<std::string>();
    if (!offer.url.starts_with("https://") || offer.url.size() == 8)
        return make_error("the update's package address must use https");
    if (offer.size == 0 || offer.size > max_package_bytes)
        return make_error("the update's package size is out of range");
    return std::optional<UpdateOffer>{std::move(offer)};
}

}  // namespace vellomar::shell::updater
