#include "start_report.hpp"

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <poll.h>
#include <sys/prctl.h>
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

// Whether the other end of `fd` is still open (the starter never writes
// or shuts its end).
bool other_end_open(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do ready = ::poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready == 0;
}

// The restart gives a connected stream socket whose other end its parent
// holds open; anything else (a datagram or listening socket, one never
// connected or whose other end has closed, one of another process) could
// make a folder current that no window has tried.
bool is_restart_channel(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) return false;
    length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value != 0) return false;
    sockaddr_storage peer{};
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    ucred cred{};
    length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid != ::getppid()) return false;
    return other_end_open(fd);
}

}  // namespace

int take_start_report_channel() {
    const char* value = std::getenv(start_report_variable);
    if (!value) return -1;
    const std::string text = value;
    ::unsetenv(start_report_variable);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 3) return -1;
    if (!is_restart_channel(fd)) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

Result<StartConfirmed> confirm_start(const std::string& exe, int channel, std::chrono::milliseconds lock_wait) {
    OwnedFd owned(channel);
    auto layout = layout_containing(exe);
    if (!layout) return std::move(layout).take_error();
    // Asked under the lock, just before the switch: a trial whose window
    // has gone is not made current.
    const auto starter_there = [channel]() -> Result<void> {
        if (!other_end_open(channel)) return make_error("the window that started it is gone");
        return {};
    };
    if (auto made = make_started_version_current(*layout, lock_wait, starter_there); !made)
        return std::move(made).take_error();
    std::string_view rest = start_report_text;
    while (!rest.empty()) {
        const ssize_t n = ::send(channel, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return StartConfirmed{"cannot report the start: " + io_error_text(errno)};
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return StartConfirmed{};
}

namespace {

void confirm_on_the_blocking_pool(int channel) {
    global_async_runtime().spawn_blocking([channel] {
        char exe[PATH_MAX];
        const ssize_t n = ::readlink(running_executable_path, exe, sizeof exe - 1);
        const std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
        auto confirmed = confirm_start(path, channel);
        if (!confirmed) {
            // Not current: the window that started it kills it, or has gone.
            std::fprintf(stderr, "vellomar: this version did not become current, and ends: %s\n",
                         confirmed.error().c_str());
            std::fflush(stderr);
            ::_exit(1);
        }
        if (!confirmed->unreported.empty())
            std::fprintf(stderr,
                         "vellomar: this version is current; the window that started it had gone before it "
                         "could be told (%s)\n",
                         confirmed->unreported.c_str());
    });
}

}  // namespace

void confirm_started() {
    const int channel = report_channel.exchange(-1);
    if (channel < 0) return;
    // The parent-death signal belongs to the thread that was exec'd, the one
    // that runs the default main context: cleared there, before the switch,
    // so that the window that started this version may end once it is told.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            ::prctl(PR_SET_PDEATHSIG, 0);
            confirm_on_the_blocking_pool(GPOINTER_TO_INT(data));
            return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(channel));
}

}  // namespace vellomar::shell::updater
