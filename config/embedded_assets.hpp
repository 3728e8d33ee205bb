#pragma once
#include "shell/asset_table.hpp"

namespace vellomar::config {
// The table generated from the front-end build (tools/embed_assets).
const shell::AssetTable& embedded_asset_table();
}  // namespace vellomar::config
