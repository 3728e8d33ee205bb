#pragma once
// A regular file read into memory someone else owns, in pieces, so the read
// can be stopped between two of them: the web process fills the page's own
// typed array this way on a worker thread, and gives that memory back to the
// system once the page is done with it. Display-free, unit-tested.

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

// The whole pages of `page` bytes that lie strictly inside the `size` bytes
// from `start`: [from, to), empty (from == to) when there is none. The bytes
// around them share their pages with what the allocator keeps next to them.
struct PageSpan {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
};
PageSpan whole_pages_inside(std::uintptr_t start, std::size_t size, std::size_t page);

// Hands the whole pages inside `size` bytes at `storage` back to the system
// at once (madvise), rather than when their owner frees them: they read as
// zeros from then on. Only for memory no one will look at again.
void give_back_pages(std::uint8_t* storage, std::size_t size);

}  // namespace vellomar::shell
