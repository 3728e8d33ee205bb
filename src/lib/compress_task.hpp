#pragma once
// The `compress_pdf` task: reads `input`, `output`, `level` in that order on a
// worker thread, runs the engine on the blocking pool and answers the page
// with {"before","after","images","keptOriginal"} or the error text.

#include <string>
#include <string_view>

#include "compress/compress.hpp"
#include "shell/async_runtime.hpp"
#include "shell/command.hpp"

namespace vellomar::host {

using CompressEngine = Result<compress::CompressResult> (*)(const std::string& input, const std::string& output,
                                                            compress::CompressLevel level);

// "light", "recommended", "strong", exactly; else "unknown level: <text>".
Result<compress::CompressLevel> parse_compress_level(std::string_view text);

// Compact JSON, members in the order the page expects.
std::string compress_result_json(const compress::CompressResult& result);

// The answer when the blocking job's thread cannot be started, before the
// system's text.
inline constexpr std::string_view spawn_failure_prefix = "OS can't spawn worker thread: ";

// Takes the call over; returns at once. The engine and the runtime are
// parameters so the task can be tested without them.
void spawn_compress_pdf_task(shell::CommandCall&& call, CompressEngine engine);
void spawn_compress_pdf_task(shell::CommandCall&& call, CompressEngine engine, shell::AsyncRuntime& runtime);

}  // namespace vellomar::host
