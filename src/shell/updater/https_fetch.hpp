#pragma once
// One https GET with the update channel's rules: https only, also after a
// redirect; certificates and host names checked; a cap on the body and a
// timeout on every request. Blocking: run it off the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/file_io.hpp"
#include "common/result.hpp"

namespace vellomar::shell::updater {

struct FetchLimits {
    std::uint64_t max_bytes = 0;               // larger bodies are refused
    std::optional<std::uint64_t> exact_bytes;  // the body must have exactly this length
    std::chrono::seconds connect_timeout{10};
    std::chrono::seconds total_timeout{60};
    // Refused when fewer than 1024 bytes arrive per second for this long.
    std::chrono::seconds stall_timeout{30};
    // The only certificate authorities trusted (test builds), none of the
    // system's beside them; empty: the system's.
    std::string ca_file;
};

struct FetchProgress {
    // Once, before the first chunk: the announced length, if any.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> chunk;
};

// Call once on the main thread before any fetch.
void init_https_fetch();

Result<Bytes> https_get(const std::string& url, const FetchLimits& limits, const FetchProgress& progress = {});

}  // namespace vellomar::shell::updater
