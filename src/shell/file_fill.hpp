#pragma once
// A regular file read into memory someone else owns, in pieces, so the read
// can be stopped between two of them: the web process fills the page's own
// typed array this way on a worker thread. Display-free, unit-tested.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace vellomar::shell {

enum class FillOutcome {
    filled,   // exactly `size` bytes, and the file ended there
    changed,  // the file is not the size it was measured at (or no longer regular)
    stopped,  // `stop` was set before the file was read whole
};

// The bytes a single read(2) asks for: small enough that a stop is seen
// within a few milliseconds, large enough that the calls cost nothing.
inline constexpr std::size_t fill_piece = std::size_t{4} << 20;

// Reads the regular file `path` into `dst`, which holds `size` bytes.
// `stop` is looked at before each piece. An error is the system's text for
// a file that cannot be opened or read.
Result<FillOutcome> fill_from_file(const std::string& path, std::uint8_t* dst, std::size_t size,
                                   const std::atomic<bool>& stop, std::size_t piece = fill_piece);

}  // namespace vellomar::shell
