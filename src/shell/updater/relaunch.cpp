#include "relaunch.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/file_io.hpp"
#include "owned_fd.hpp"
#include "shell/async_runtime.hpp"
#include "start_report.hpp"

extern char** environ;

namespace vellomar::shell::updater {

namespace {

// Hands errno to the parent and ends the child.
[[noreturn]] void fail_child(int error_fd) {
    const int error = errno;
    (void)!::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

// The child's side of start_program, between fork and exec: only calls that
// are safe after a fork of a process with threads, nothing allocated.
[[noreturn]] void exec_child(const char* executable, char* const* args, char* const* env, int report_fd, int error_fd,
                             pid_t starter, unsigned int open_max) {
    // Handlers of this process must not run in the child; ignored signals stay ignored, as exec keeps them.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
            action.sa_handler = SIG_DFL;
            action.sa_flags = 0;
            ::sigaction(sig, &action, nullptr);
        }
    }
    if (report_fd >= 0) {
        // A version on trial ends with the window that started it (this
        // thread: start_program's caller); it clears this once it has
        // confirmed its start. When the window went before the signal was
        // set, nothing would send it.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(error_fd);
        if (::getppid() != starter) ::_exit(127);
        if (::dup2(report_fd, 3) != 3) fail_child(error_fd);
    }
    // Descriptors above the kept ones, but for the error pipe (closed by the exec).
    const unsigned int first = report_fd >= 0 ? 4 : 3;
    const auto close_from_to = [open_max](unsigned int from, unsigned int to) {
        if (from > to) return;
        if (::close_range(from, to, 0) == 0) return;
        for (unsigned int fd = from; fd <= to && fd < open_max; ++fd) ::close(static_cast<int>(fd));
    };
    close_from_to(first, static_cast<unsigned int>(error_fd) - 1);
    close_from_to(static_cast<unsigned int>(error_fd) + 1, ~0U);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(executable, args, env);
    fail_child(error_fd);
}

}  // namespace

Result<pid_t> start_program(const std::string& executable, const std::vector<std::string>& argv, int report_fd) {
    auto cannot = [&](int error) { return make_error("cannot start " + executable + ": " + io_error_text(error)); };
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // This process's environment, without a report variable it may have
    // been given, and with the one for the new process.
    const std::string report_prefix = std::string(start_report_variable) + "=";
    std::vector<std::string> owned_env;
    if (report_fd >= 0) owned_env.push_back(report_prefix + "3");
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (!std::string_view(*e).starts_with(report_prefix)) env.push_back(*e);
    for (auto& e : owned_env) env.push_back(e.data());
    env.push_back(nullptr);
    // dup2 onto itself would leave close-on-exec set.
    OwnedFd moved;
    if (report_fd == 3) {
        moved = OwnedFd(::fcntl(report_fd, F_DUPFD_CLOEXEC, 4));
        if (!moved.ok()) return cannot(errno);
        report_fd = moved.get();
    }
    // The exec's own error comes back through a pipe that the exec closes:
    // a file the system refuses is an error here, never handed to /bin/sh.
    // Its write end lies above descriptor 3, which the report takes.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return cannot(errno);
    OwnedFd error_read(ends[0]);
    OwnedFd error_write(::fcntl(ends[1], F_DUPFD_CLOEXEC, 4));
    ::close(ends[1]);
    if (!error_write.ok()) return cannot(errno);
    struct rlimit files {};
    const unsigned int open_max =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < (1u << 20)
            ? static_cast<unsigned int>(files.rlim_cur)
            : (1u << 20);
    const pid_t starter = ::getpid();

    // No handler of this process may run in the child before its own are reset.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0)
        exec_child(executable.c_str(), args.data(), env.data(), report_fd, error_write.get(), starter, open_max);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return cannot(fork_error);
    error_write = OwnedFd();
    int exec_error = 0;
    ssize_t n = 0;
    do n = ::read(error_read.get(), &exec_error, sizeof exec_error);
    while (n < 0 && errno == EINTR);
    if (n == 0) return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return cannot(n == static_cast<ssize_t>(sizeof exec_error) ? exec_error : EIO);
}

namespace {

std::mutex installed_mutex;
std::optional<InstalledVersion> installed;

}  // namespace

void keep_installed_update(InstalledVersion update) {
    std::lock_guard lock(installed_mutex);
    installed = std::move(update);
}

std::optional<InstalledVersion> installed_update() {
    std::lock_guard lock(installed_mutex);
    return installed;
}

std::optional<InstalledVersion> take_installed_update() {
    std::lock_guard lock(installed_mutex);
    return std::exchange(installed, std::nullopt);
}

namespace {

std::string name_of_folder(const std::string& dir) {
    return dir.substr(dir.find_last_of('/') + 1);
}

std::string how_it_ended(int status) {
    if (WIFEXITED(status)) return "ended with exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("was ended by signal ") + ::strsignal(WTERMSIG(status));
    return "ended";
}

// Ways back under way on the blocking pool: the process waits for them
// before it ends (finish_ways_back), also when its window closed meanwhile.
std::mutex ways_back_mutex;
std::condition_variable ways_back_done;
int ways_back = 0;

// Until "current" names the running version again, however long another
// copy holds the layout's lock: given up, the launcher would start the
// version that failed. Each attempt waits up to `lock_wait`.
void put_running_version_back(const InstalledLayout& running, const std::string& failed,
                              std::chrono::milliseconds lock_wait) {
    std::chrono::milliseconds pause{50};
    for (bool told = false;; pause = std::min(pause * 2, std::chrono::milliseconds(1000))) {
        auto back = return_to_running_version(running, failed, lock_wait);
        if (back) return;
        if (!std::exchange(told, true))
            std::fprintf(stderr, "vellomar: still putting version %s back: %s\n",
                         name_of_folder(running.version_dir).c_str(), back.error().c_str());
        std::this_thread::sleep_for(pause);
    }
}

// One start of an update on trial, from the spawn to `done`. Lives on the
// main context; every source it adds points to it and is removed before it goes.
struct Trial {
    InstalledLayout running;
    InstalledVersion update;  // its hold keeps the folder ours until the end
    std::function<void(Result<void>)> done;
    std::chrono::milliseconds lock_wait{};
    pid_t pid = -1;
    OwnedFd report;
    std::string received;
    bool ended = false;  // reaped
    std::optional<std::string> failure;
    std::string outcome;  // the failure, and what became of the layout
    guint report_source = 0;
    guint child_source = 0;
    guint timeout_source = 0;

    void remove_sources() {
        for (guint* source : {&report_source, &child_source, &timeout_source})
            if (*source) g_source_remove(std::exchange(*source, 0));
    }

    enum class Report { waiting, complete, broken };

    // Reads what the socket holds now.
    Report read_report() {
        char buf[64];
        for (;;) {
            const ssize_t n = ::recv(report.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) return received == start_report_text ? Report::complete : Report::broken;
            received.append(buf, static_cast<std::size_t>(n));
            if (!start_report_text.starts_with(received)) return Report::broken;
        }
        return received == start_report_text ? Report::complete : Report::waiting;
    }

    void succeed() {
        remove_sources();
        auto finish = std::move(done);
        delete this;
        finish({});
    }

    // The new version did not start: it goes (killed when still running,
    // and reaped), then the layout returns to the running version.
    void fail(std::string why) {
        if (failure) return;
        failure = "the new version " + update.version + " " + why;
        if (report_source) g_source_remove(std::exchange(report_source, 0));
        if (timeout_source) g_source_remove(std::exchange(timeout_source, 0));
        if (!ended && pid > 0) {
            ::kill(pid, SIGKILL);
            return;  // on_child_ended goes on once it is reaped
        }
        return_to_running();
    }

    // Waiting for the lock must not hold up the window: on the blocking pool,
    // and back on the main context with the outcome.
    void return_to_running() {
        {
            std::lock_guard lock(ways_back_mutex);
            ways_back += 1;
        }
        global_async_runtime().spawn_blocking([this] {
            put_running_version_back(running, update.version, lock_wait);
            {
                std::lock_guard lock(ways_back_mutex);
                ways_back -= 1;
            }
            ways_back_done.notify_all();
            outcome = *failure + "; the running version stays installed";
            g_idle_add(
                [](gpointer data) -> gboolean {
                    static_cast<Trial*>(data)->finish_failed();
                    return G_SOURCE_REMOVE;
                },
                this);
        });
    }

    void finish_failed() {
        remove_sources();
        auto finish = std::move(done);
        const std::string why = std::move(outcome);
        delete this;
        finish(make_error(why));
    }
};

gboolean on_report(gint, GIOCondition, gpointer data) {
    auto* trial = static_cast<Trial*>(data);
    switch (trial->read_report()) {
        case Trial::Report::waiting:
            return G_SOURCE_CONTINUE;
        case Trial::Report::complete:
            trial->succeed();
            return G_SOURCE_REMOVE;
        case Trial::Report::broken:
            break;
    }
    trial->report_source = 0;
    trial->fail("closed its report without confirming its start");
    return G_SOURCE_REMOVE;
}

void on_child_ended(GPid, gint status, gpointer data) {
    auto* trial = static_cast<Trial*>(data);
    trial->child_source = 0;
    trial->ended = true;
    if (trial->failure) {
        // Its socket closed as it ended by itself, before the kill: how it ended says more.
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
            trial->failure =
                "the new version " + trial->update.version + " " + how_it_ended(status) + " before its window was up";
        return trial->return_to_running();
    }
    // It may have reported and ended at once (its window closed right away).
    if (trial->read_report() == Trial::Report::complete) return trial->succeed();
    trial->fail(how_it_ended(status) + " before its window was up");
}

gboolean on_no_report(gpointer data) {
    auto* trial = static_cast<Trial*>(data);
    trial->timeout_source = 0;
    if (trial->read_report() == Trial::Report::complete) {
        trial->succeed();
        return G_SOURCE_REMOVE;
    }
    trial->fail("did not confirm its start in time");
    return G_SOURCE_REMOVE;
}

}  // namespace

void finish_ways_back() {
    std::unique_lock lock(ways_back_mutex);
    ways_back_done.wait(lock, [] { return ways_back == 0; });
}

void start_installed_update(const InstalledLayout& running, InstalledVersion update,
                            const std::vector<std::string>& argv, std::function<void(Result<void>)> done,
                            std::chrono::milliseconds report_wait, std::chrono::milliseconds lock_wait) {
    auto* trial = new Trial;
    trial->running = running;
    trial->update = std::move(update);
    trial->done = std::move(done);
    trial->lock_wait = lock_wait;
    const std::string executable = trial->update.dir + "/" + running.executable;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return trial->fail("cannot be started: " + io_error_text(errno));
    trial->report = OwnedFd(ends[0]);
    const OwnedFd theirs(ends[1]);
    auto started = start_program(executable, argv, theirs.get());
    if (!started) return trial->fail("cannot be started: " + started.error());
    trial->pid = *started;
    trial->report_source =
        g_unix_fd_add(trial->report.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_report, trial);
    trial->child_source = g_child_watch_add(trial->pid, on_child_ended, trial);
    trial->timeout_source = g_timeout_add(static_cast<guint>(report_wait.count()), on_no_report, trial);
}

}  // namespace vellomar::shell::updater
