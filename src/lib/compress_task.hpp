#pragma once
// The `compress_pdf` task: reads `input`, `output`, `level` in that order on a
// worker thread, runs the engine on the blocking pool and answers the page
// with {"before","after","images","keptOriginal"} or the error text.

#include <string>

#include "compress/compress.hpp"
#include "shell/command.hpp"

namespace vellomar::host {

using CompressEngine = Result<compress::CompressResult> (*)(const std::string& input,
                                                            const std::string& output,
                                                            compress::CompressLevel level);

// "light", "recommended", "strong", exactly; else "unknown level: <text>".
Result<compress::CompressLevel> parse_compress_level(std::string_view text);

// Compact JSON, members in the order the page expects.
std::string compress_result_json(const compress::CompressResult& result);

// Takes the call over; returns at once. The engine is a parameter so the task
// can be tested without it.
void spawn_compress_pdf_task(shell::CommandCall&& call, CompressEngine engine);

}  // namespace vellomar::host
