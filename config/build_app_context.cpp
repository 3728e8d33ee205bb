/*
 * Assembles the compiled-in application context from constants and build macros. build_app_context
 * fills `out` with the app config (one window and the updater's plugin section), the package
 * metadata, the run-time icon and the permission grants, and keeps only a pointer to `assets`. The
 * #error checks stop a build that defines no version or no first update endpoint.
 */
#include "build_app_context.hpp"

#include "shell/fatal.hpp"
#include "shell/services/updater_service.hpp"

#ifndef VELLOMAR_VERSION
#error "the version is the project's (CMakeLists.txt)"
#endif
#ifndef VELLOMAR_UPDATE_ENDPOINT_1
#error "the update endpoints are build settings (CMakeLists.txt)"
#endif

namespace vellomar::config {

namespace {

// Also the window's title and the package's name.
constexpr const char* product_name = "Vellomar";

}  // namespace

nlohmann::json updater_config_json(const shell::UpdaterConfig& config) {
    nlohmann::json settings = {{"endpoints", config.endpoints},
                               {"pubkey", config.pubkey},
                               {"windows", {{"installMode", config.windows_install_mode}}}};
    // An empty CA file leaves the "caFile" key out of the settings entirely, rather than writing
    // it as an empty string.
    if (!config.ca_file.empty()) settings["caFile"] = config.ca_file;
    return settings;
}

shell::WindowSettings main_window_settings() {
    shell::WindowSettings w;
    w.label = "main";
    w.url = "index.html";
    w.title = product_name;
    w.width = 1040;
    w.height = 700;
    w.min_width = 760;
    w.min_height = 520;
    w.center = true;
    w.incognito = false;
    w.drag_drop_enabled = true;
    return w;
}

shell::UpdaterConfig updater_config() {
    shell::UpdaterConfig u;
    u.endpoints = {VELLOMAR_UPDATE_ENDPOINT_1, VELLOMAR_UPDATE_ENDPOINT_2};
    u.pubkey = VELLOMAR_UPDATE_PUBKEY;
    u.windows_install_mode = "passive";
    u.ca_file = VELLOMAR_UPDATE_CA_FILE;
    return u;
}

shell::AppConfig app_config() {
    shell::AppConfig c;
    c.product_name = product_name;
    c.version = VELLOMAR_VERSION;
    c.identifier = "com.vellomar.desktop";
    c.windows = {main_window_settings()};
    // The plugin section is keyed by the name in the updater's own service table, so the key
    // follows that table.
    c.plugins[std::string(shell::updater_table().service)] = updater_config_json(updater_config());
    return c;
}

shell::PackageMetadata package_metadata() {
    auto version = shell::parse_semver(VELLOMAR_VERSION);
    // Only a malformed compiled-in version string gets here, and the start ends.
    if (!version) shell::fatal(version.error());
    shell::PackageMetadata p;
    p.name = product_name;
    p.version = *version;
    p.package_name = "vellomar";
    return p;
}

void build_app_context(shell::AppContext& out, const shell::AssetTable& assets) {
    out.config = app_config();
    out.package = package_metadata();
    // The one value read at run time; it may be none.
    out.default_window_icon = load_default_window_icon();
    // Only a pointer is kept, so the table must outlive the context.
    out.assets = &assets;
    out.grants = permission_grants();
}

}  // namespace vellomar::config
