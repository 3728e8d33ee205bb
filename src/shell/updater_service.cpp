/*
 * Sets up the "updater" service. Initialisation keeps the endpoint list that updater_endpoints
 * accepts, and the operation table sends all four operations to one method that rejects every
 * call.
 */
#include "updater_service.hpp"

namespace vellomar::shell {

// Needs an object with a non-empty array of https texts and a non-empty "pubkey" text. The first
// bad endpoint ends the check with its own message, and an empty array fails the same way as a
// missing one.
Result<std::vector<std::string>> updater_endpoints(const Json& settings) {
    if (!settings.is_object() || !settings.contains("endpoints") || !settings["endpoints"].is_array())
        return make_error("no update endpoints configured");
    std::vector<std::string> out;
    for (const auto& e : settings["endpoints"]) {
        if (!e.is_string()) return make_error("an update endpoint is not a URL text");
        const std::string url = e.get<std::string>();
        if (!url.starts_with("https://") || url.size() == 8)
            return make_error("update endpoint must use https: " + url);
        out.push_back(url);
    }
    if (out.empty()) return make_error("no update endpoints configured");
    if (!settings.contains("pubkey") || !settings["pubkey"].is_string() ||
        settings["pubkey"].get_ref<const std::string&>().empty())
        return make_error("no public key configured for updates");
    return out;
}

namespace {

class UpdaterService final : public Service {
public:
    const ServiceTable& table() const override { return updater_table(); }

    Result<void> initialise(const ServiceHost& host) override {
        auto endpoints = updater_endpoints(host.settings);
        if (!endpoints) return std::move(endpoints).take_error();
        endpoints_ = std::move(endpoints).value();
        return {};
    }

    // Ignores the arguments and rejects through the resolver, so every operation fails the same
    // way whatever the page sends.
    void unavailable(const Json&, Resolver& resolver) {
        resolver.reject("updates are not available in the Linux build yet");
    }

private:
    std::vector<std::string> endpoints_;
};

constexpr Operation operations[] = {
    {"check", call_method<&UpdaterService::unavailable>, true},
    {"download", call_method<&UpdaterService::unavailable>, true},
    {"install", call_method<&UpdaterService::unavailable>, true},
    {"download_and_install", call_method<&UpdaterService::unavailable>, true},
};

}  // namespace

const ServiceTable& updater_table() {
    static const ServiceTable table{"updater", operations};
    return table;
}

ServicePtr make_updater_service() { return std::make_unique<UpdaterService>(); }

}  // namespace vellomar::shell
