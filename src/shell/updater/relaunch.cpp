#include "relaunch.hpp"

#include <signal.h>
#include <spawn.h>

#include "common/file_io.hpp"
#include "package_install.hpp"

extern char** environ;

namespace vellomar::shell::updater {

Result<pid_t> start_program(const std::string& executable, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The new process starts with no signal blocked, whatever this thread blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // posix_spawn reports a failed exec itself (and, unlike GLib's spawn, does
    // not hand a file the kernel refuses to /bin/sh).
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return make_error("cannot start " + executable + ": " + io_error_text(error));
    return pid;
}

Result<pid_t> start_again(const std::string& running_exe, const std::vector<std::string>& argv) {
    const std::string next = relaunch_executable(running_exe);
    auto started = start_program(next, argv);
    if (started || next == running_exe) return started;
    // The new version cannot run here: the layout goes back to what runs now.
    auto layout = layout_containing(running_exe);
    if (!layout) return make_error(started.error() + "; " + layout.error());
    if (auto back = return_to_running_version(*layout); !back) return make_error(started.error() + "; " + back.error());
    return make_error(started.error() + "; the running version stays installed");
}

}  // namespace vellomar::shell::updater
