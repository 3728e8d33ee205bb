#include "update_manifest.hpp"

#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellomar::shell::updater {

namespace {

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    if (text.empty()) return parts;
    for (;;) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text = text.substr(dot + 1);
    }
}

std::optional<std::uint64_t> numeric(std::string_view id) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (ec != std::errc{} || end != id.data() + id.size()) return std::nullopt;
    return n;
}

int compare_pre(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    const auto pa = split_dots(a), pb = split_dots(b);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        const auto na = numeric(pa[i]), nb = numeric(pb[i]);
        if (na && nb) {
            if (*na != *nb) return *na < *nb ? -1 : 1;
        } else if (na || nb) {
            return na ? -1 : 1;
        } else if (const int c = pa[i].compare(pb[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    if (pa.size() == pb.size()) return 0;
    return pa.size() < pb.size() ? -1 : 1;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return compare_pre(a.pre, b.pre);
}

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
    const auto manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return make_error("the update manifest is not JSON");
    const auto* version = member(manifest, "version");
    if (!version || !version->is_string()) return make_error("the update manifest has no version");
    auto semver = parse_semver(version->get<std::string>());
    if (!semver) return make_error("the update manifest's version is not a semantic version");
    const auto* platforms = member(manifest, "platforms");
    if (!platforms || !platforms->is_object()) return make_error("the update manifest has no platforms");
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
