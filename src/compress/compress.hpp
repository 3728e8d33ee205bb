#pragma once
// The PDF compression engine: one whole-file job per call, no shared state.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vellomar::compress {

enum class CompressLevel : std::uint8_t { Light = 0, Recommended = 1, Strong = 2 };

struct CompressResult {
    std::uint64_t before = 0;  // input length in bytes
    std::uint64_t after = 0;   // bytes written to the output
    std::uint32_t images = 0;  // image streams replaced
    bool kept_original = false;
};

// The answer when a job runs out of memory.
inline constexpr std::string_view out_of_memory_text = "not enough memory to compress this file";

// Reads `input`, rewrites it and writes the smaller of the rewrite and the
// input bytes to `output`. Runs to its end on the calling thread.
Result<CompressResult> compress_pdf_file(const std::string& input, const std::string& output, CompressLevel level);

}  // namespace vellomar::compress
