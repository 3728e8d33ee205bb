#include "fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vellomar::shell {

void fatal(std::string_view message) {
    std::string line(message);
    line += '\n';
    // write(2) rather than stdio: nothing buffered may be lost to abort().
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    std::abort();
}

}  // namespace vellomar::shell
