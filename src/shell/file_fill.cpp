/*
 * Reads a regular file into memory the caller owns, one bounded read(2) at a time, and reports
 * whether the file still had the exact size the caller measured. Each read is preceded by a look
 * at the shared stop flag, so another thread can end a fill between two pieces. The order is
 * fixed: open, fstat and the size check, then the read loop, then a one-byte probe for growth.
 * Separately, whole_pages_inside finds the page-aligned part of a buffer, and give_back_pages
 * hands only that part to madvise.
 */
#include "file_fill.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/file_io.hpp"

namespace vellomar::shell {
namespace {

// Closes the descriptor when the scope ends, so every early return from fill_from_file closes the
// file; a failed open (negative fd) is not closed.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// One read(2), retried when a signal cut it short.
ssize_t read_some(int fd, std::uint8_t* dst, std::size_t n) {
    ssize_t got;
    do got = ::read(fd, dst, n);
    while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

Result<FillOutcome> fill_from_file(const std::string& path, std::uint8_t* dst, std::size_t size,
                                   const std::atomic<bool>& stop, std::size_t piece) {
    // A fill stopped before it starts does not open the file at all.
    if (stop.load(std::memory_order_relaxed)) return FillOutcome::stopped;
    // O_NONBLOCK: a path that became a pipe meanwhile is not waited on.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) return make_error(io_error_text(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return make_error(io_error_text(errno));
    // A file that is no longer regular, or whose length differs from `size` by even one byte, is
    // reported as changed rather than as an error.
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != size) return FillOutcome::changed;
    // A zero piece would ask read for no bytes, and the 0 it returns would look like a file that
    // was cut short.
    piece = std::max<std::size_t>(piece, 1);
    for (std::size_t got = 0; got < size;) {
        if (stop.load(std::memory_order_relaxed)) return FillOutcome::stopped;
        // Each read asks for min(piece, bytes left); with 10 MiB and 4 MiB pieces that is 4, 4 and
        // 2 MiB. A shorter read just moves `got` forward and the loop asks for the rest.
        const ssize_t n = read_some(file.fd, dst + got, std::min(piece, size - got));
        if (n < 0) return make_error(io_error_text(errno));
        if (n == 0) return FillOutcome::changed;  // cut short meanwhile
        got += static_cast<std::size_t>(n);
    }
    // One byte more would mean the file grew while it was read.
    std::uint8_t probe = 0;
    const ssize_t n = read_some(file.fd, &probe, 1);
    if (n < 0) return make_error(io_error_text(errno));
    // The probe returns 0 only at end of file, so `filled` means exactly `size` bytes and nothing
    // after them.
    return n == 0 ? FillOutcome::filled : FillOutcome::changed;
}

// Example: start 4100, size 10000, page 4096 rounds `from` up to 8192, and end 14100 rounds `to`
// down to 12288, giving one page.
PageSpan whole_pages_inside(std::uintptr_t start, std::size_t size, std::size_t page) {
    // The last test keeps start + size from wrapping around.
    if (page == 0 || size == 0 || start > UINTPTR_MAX - size) return {};
    const std::uintptr_t from = start % page ? start - start % page + page : start;
    const std::uintptr_t end = start + size;
    const std::uintptr_t to = end - end % page;
    return to > from ? PageSpan{from, to} : PageSpan{};
}

void give_back_pages(std::uint8_t* storage, std::size_t size) {
    const long page = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 when the page size is unknown; nothing is released then.
    if (!storage || page <= 0) return;
    const PageSpan span =
        whole_pages_inside(reinterpret_cast<std::uintptr_t>(storage), size, static_cast<std::size_t>(page));
    if (span.to > span.from) ::madvise(reinterpret_cast<void*>(span.from), span.to - span.from, MADV_DONTNEED);
}

}  // namespace vellomar::shell
