/*
 * Serves the "app" service. Each of its three operations answers at once with a value copied from
 * the host at initialise, encoded as a JSON string.
 */
#include "shell/services/app_info_service.hpp"

namespace vellomar::shell {

namespace {

class AppInfoService final : public Service {
public:
    const ServiceTable& table() const override { return app_info_table(); }
    Result<void> initialise(const ServiceHost& host) override {
        host_ = host;
        return {};
    }

    // Json(...).dump() quotes and escapes the text, so a version 1.2.0 is answered as the JSON
    // text "1.2.0", quotes included.
    void version(const OperationCall&, Resolver& resolver) { resolver.resolve_json(Json(host_.version).dump()); }
    void name(const OperationCall&, Resolver& resolver) { resolver.resolve_json(Json(host_.product_name).dump()); }
    void identifier(const OperationCall&, Resolver& resolver) { resolver.resolve_json(Json(host_.identifier).dump()); }

private:
    ServiceHost host_;
};

// Every row is in the default set.
constexpr Operation operations[] = {
    {"version", call_method<&AppInfoService::version>, true},
    {"name", call_method<&AppInfoService::name>, true},
    {"identifier", call_method<&AppInfoService::identifier>, true},
};

}  // namespace

const ServiceTable& app_info_table() {
    static const ServiceTable table{"app", operations};
    return table;
}

ServicePtr make_app_info_service() {
    return std::make_unique<AppInfoService>();
}

}  // namespace vellomar::shell
