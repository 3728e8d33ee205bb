#pragma once
// The compiled-in application context: every value is a constant except the
// default window icon, read at run time from the icon embedded in the
// executable.

#include <optional>
#include <span>

#include "shell/app_context.hpp"

namespace vellomar::config {

// Fills `out`; stores `assets` unchanged. Straight-line code: a failure to
// parse a compiled-in value is fatal.
void build_app_context(shell::AppContext& out, const shell::AssetTable& assets);

shell::AppConfig app_config();
shell::WindowSettings main_window_settings();
shell::UpdaterConfig updater_config();
// The updater service's settings (its plugin section) from `config`.
nlohmann::json updater_config_json(const shell::UpdaterConfig& config);
shell::PackageMetadata package_metadata();
shell::PermissionGrants permission_grants();

// The icon embedded in the executable, decoded to RGBA; none on any failure.
std::optional<shell::RgbaImage> load_default_window_icon();
// The decoding step on its own: PNG (or any image format gdk-pixbuf reads).
std::optional<shell::RgbaImage> decode_icon(std::span<const std::uint8_t> encoded);

}  // namespace vellomar::config
