#pragma once
// The embedded front end: one Brotli-compressed entry per built file, keyed
// by its path at the application origin, plus the two script source hashes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/file_io.hpp"
#include "common/result.hpp"

namespace vellomar::shell {

struct AssetEntry {
    std::string_view path;  // "/index.html", "/assets/index-….js", …
    std::span<const std::uint8_t> brotli;
};

struct AssetTable {
    std::span<const AssetEntry> entries;  // sorted by path
    // "'sha256-…'" of the main script, then of the PDF.js worker.
    std::array<std::string_view, 2> script_hashes;
};

// Exact match only: an unknown path finds nothing, never a fallback file.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

Result<Bytes> decompress_asset(const AssetEntry& entry);

std::string_view mime_type_for(std::string_view path);

}  // namespace vellomar::shell
