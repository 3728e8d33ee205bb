#include "file_fill.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/file_io.hpp"

namespace vellomar::shell {
namespace {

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
    if (stop.load(std::memory_order_relaxed)) return FillOutcome::stopped;
    // O_NONBLOCK: a path that became a pipe meanwhile is not waited on.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) return make_error(io_error_text(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return make_error(io_error_text(errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != size) return FillOutcome::changed;
    piece = std::max<std::size_t>(piece, 1);
    for (std::size_t got = 0; got < size;) {
        if (stop.load(std::memory_order_relaxed)) return FillOutcome::stopped;
        const ssize_t n = read_some(file.fd, dst + got, std::min(piece, size - got));
        if (n < 0) return make_error(io_error_text(errno));
        if (n == 0) return FillOutcome::changed;  // cut short meanwhile
        got += static_cast<std::size_t>(n);
    }
    // One byte more would mean the file grew while it was read.
    std::uint8_t probe = 0;
    const ssize_t n = read_some(file.fd, &probe, 1);
    if (n < 0) return make_error(io_error_text(errno));
    return n == 0 ? FillOutcome::filled : FillOutcome::changed;
}

}  // namespace vellomar::shell
