#include "relaunch.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/file_io.hpp"
#include "owned_fd.hpp"
#include "shell/async_runtime.hpp"
#include "start_report.hpp"

extern char** environ;

namespace vellomar::shell::updater {

Result<pid_t> start_program(const std::string& executable, const std::vector<std::string>& argv, int report_fd) {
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
        if (!moved.ok()) return make_error("cannot start " + executable + ": " + io_error_text(errno));
        report_fd = moved.get();
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (report_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, report_fd, 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    } else {
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    // The new process starts with no signal blocked, whatever this thread blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // posix_spawn reports a failed exec itself (and, unlike GLib's spawn, does
    // not hand a file the kernel refuses to /bin/sh).
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, args.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return make_error("cannot start " + executable + ": " + io_error_text(error));
    return pid;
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

std::string how_it_ended(int status) {
    if (WIFEXITED(status)) return "ended with exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("was ended by signal ") + ::strsignal(WTERMSIG(status));
    return "ended";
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
        global_async_runtime().spawn_blocking([this] {
            auto back = return_to_running_version(running, update.version, lock_wait);
            outcome = *failure + (back ? "; the running version stays installed" : "; " + back.error());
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
