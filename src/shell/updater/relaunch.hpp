#pragma once
// Starting the application again: an ordinary restart, and the start of an
// installed update on trial (start_report.hpp), with the way back when the
// new version does not start.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "package_install.hpp"

namespace vellomar::shell::updater {

// How long the running window waits for the new version to report its start:
// a loaded machine takes a few seconds to show a window with its page.
inline constexpr std::chrono::milliseconds start_report_wait{20000};

// Starts `executable` with `argv` (argv[0] included) as a process of its own
// and does not wait for it. Fails when the system cannot run the file (not
// there, not executable, for another machine, its loader missing): the error
// of the exec itself, never retried through a shell. Descriptors other than
// 0, 1 and 2 are not passed on, but for `report_fd` when given: it becomes
// descriptor 3, named in the environment (start_report_variable), and the
// new process gets SIGKILL when the calling thread ends (a version on trial
// goes with the window that started it; it clears this once it has
// confirmed its start). So a start on trial is made from a thread that
// lives as long as the process: the main thread.
Result<pid_t> start_program(const std::string& executable, const std::vector<std::string>& argv, int report_fd = -1);

// The update this process has installed and not started yet, if any: kept by
// the updater service, taken by the restart.
void keep_installed_update(InstalledVersion update);
std::optional<InstalledVersion> installed_update();
std::optional<InstalledVersion> take_installed_update();

// The restart into `update`, from the version running in `running`: starts
// its executable from its own folder on trial and waits, on the default main
// context and without blocking it, up to `report_wait` for its report. `done`
// gets the outcome there: success once the new version has made itself
// current and reported; otherwise (it could not be started, it ended, it
// closed the socket or stayed silent) the new process is killed and reaped,
// "current" names the running version (return_to_running_version, each
// attempt waiting up to `lock_wait` for the lock, tried again until it is
// done, on the blocking pool), the update's folder is gone, and only then
// does `done` get why.
void start_installed_update(const InstalledLayout& running, InstalledVersion update,
                            const std::vector<std::string>& argv, std::function<void(Result<void>)> done,
                            std::chrono::milliseconds report_wait = start_report_wait,
                            std::chrono::milliseconds lock_wait = layout_lock_wait);

// Returns once every way back that a failed start has begun has put the
// running version back, however long that takes: called when the window has
// closed, before the process ends, so that closing the window while another
// copy holds the lock never leaves "current" on the version that failed.
void finish_ways_back();

}  // namespace vellomar::shell::updater
