#pragma once
// The compiled-in record the shell is built from: identity, the one window,
// plugin settings, the embedded front end, the default icon and the grants.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acl.hpp"
#include "asset_table.hpp"
#include "common/result.hpp"
#include "semver.hpp"

namespace vellomar::shell {

struct WindowSettings {
    std::string label = "main";
    std::string url = "index.html";  // a path inside the application origin
    std::string title = "Vellomar";
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool drag_drop_enabled = true;
    // The web view keeps no storage between runs (an ephemeral web view).
    bool incognito = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string windows_install_mode = "passive";
    // Test builds only: the one certificate authority the updater trusts.
    std::string ca_file;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    // Settings handed to the service of the same name when it is initialised.
    std::map<std::string, nlohmann::json> plugins;
};

struct PackageMetadata {
    std::string name;
    SemVer version;
    std::string package_name;
};

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom
};

struct AppContext {
    AppConfig config;
    PackageMetadata package;
    std::optional<RgbaImage> default_window_icon;
    const AssetTable* assets = nullptr;
    PermissionGrants grants;
};

}  // namespace vellomar::shell
