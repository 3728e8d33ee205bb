/*
 * Serves the page's "app.version", "app.name" and "app.identifier" calls from the ServiceHost copy
 * taken at initialise. Each answer is that field dumped as a JSON string, so a version 1.2.0
 * reaches the page as "\"1.2.0\"".
 */
#include "app_info_service.hpp"

namespace vellomar::shell {

namespace {

class AppInfoService final : public Service {
public:
    std::string_view name() const override { return "app"; }
    Result<void> initialise(const ServiceHost& host) override {
        host_ = host;
        return {};
    }
    // Arguments are ignored, and any other operation returns false without touching the resolver.
    bool handle(std::string_view operation, const Json&, Resolver& resolver) override {
        if (operation == "version") resolver.resolve_json(Json(host_.version).dump());
        else if (operation == "name") resolver.resolve_json(Json(host_.product_name).dump());
        else if (operation == "identifier") resolver.resolve_json(Json(host_.identifier).dump());
        else return false;
        return true;
    }

private:
    ServiceHost host_;
};

}  // namespace

ServicePtr make_app_info_service() { return std::make_unique<AppInfoService>(); }

}  // namespace vellomar::shell
