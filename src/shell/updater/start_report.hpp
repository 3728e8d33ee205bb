#pragma once
// How an installed update proves that it runs. The running window starts the
// new version from its own folder (relaunch.hpp) with one end of a socket as
// descriptor 3, named in the one environment variable the program reads,
// VELLOMAR_UPDATE_REPORT_FD. The new process takes it out of its environment
// before main, so nothing it starts inherits it. Once its window is shown and
// its page loaded from the application origin, it makes its version current
// (make_started_version_current) and only then writes start_report_text. The
// old window counts anything else (the socket closed, the process ended, no
// report in time) as a start that failed.

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "package_install.hpp"

namespace vellomar::shell::updater {

inline constexpr const char* start_report_variable = "VELLOMAR_UPDATE_REPORT_FD";
inline constexpr std::string_view start_report_text = "started\n";

// The descriptor the variable names, when it is a socket, made close-on-exec;
// -1 otherwise. The variable is removed either way. Done once before main;
// callable again (tests).
int take_start_report_channel();

// Makes the version of `exe` current and then reports over `channel`, which
// it closes. A failed switch closes it without a report.
Result<void> confirm_start(const std::string& exe, int channel, std::chrono::milliseconds lock_wait = layout_lock_wait);

// The window is shown and the page loaded: when this process was started on
// trial, confirm_start for the running executable, on the blocking pool.
// Only the first call does anything.
void confirm_started();

}  // namespace vellomar::shell::updater
