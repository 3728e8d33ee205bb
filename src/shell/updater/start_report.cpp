#include "start_report.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "common/file_io.hpp"
#include "elf_check.hpp"
#include "owned_fd.hpp"
#include "shell/async_runtime.hpp"

namespace vellomar::shell::updater {

namespace {

std::atomic<int> report_channel{-1};

// Before main, so before any thread that could read the environment, and
// before anything is started that could inherit the variable.
[[maybe_unused]] const bool channel_taken = [] {
    report_channel = take_start_report_channel();
    return true;
}();

}  // namespace

int take_start_report_channel() {
    const char* value = std::getenv(start_report_variable);
    if (!value) return -1;
    const std::string text = value;
    ::unsetenv(start_report_variable);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 3) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

Result<void> confirm_start(const std::string& exe, int channel, std::chrono::milliseconds lock_wait) {
    OwnedFd owned(channel);
    auto layout = layout_containing(exe);
    if (!layout) return std::move(layout).take_error();
    if (auto made = make_started_version_current(*layout, lock_wait); !made) return made;
    std::string_view rest = start_report_text;
    while (!rest.empty()) {
        const ssize_t n = ::send(channel, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The window that waited is gone: the version is current all the same.
        if (n < 0) return make_error("cannot report the start: " + io_error_text(errno));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void confirm_started() {
    const int channel = report_channel.exchange(-1);
    if (channel < 0) return;
    global_async_runtime().spawn_blocking([channel] {
        char exe[PATH_MAX];
        const ssize_t n = ::readlink(running_executable_path, exe, sizeof exe - 1);
        const std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
        if (auto confirmed = confirm_start(path, channel); !confirmed)
            std::fprintf(stderr, "vellomar: this version did not become current: %s\n", confirmed.error().c_str());
    });
}

}  // namespace vellomar::shell::updater
