#include "fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vellomar::shell {

namespace {

// write(2) rather than stdio: nothing buffered may be lost to abort() or
// _exit().
void write_line_to_stderr(std::string_view message) {
    std::string line(message);
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void fatal(std::string_view message) {
    write_line_to_stderr(message);
    std::abort();
}

void cannot_run(std::string_view message) {
    write_line_to_stderr(message);
    ::_exit(1);
}

}  // namespace vellomar::shell
