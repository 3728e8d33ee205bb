#pragma once
// How an installed update proves that it runs. The running window starts the
// new version from its own folder (relaunch.hpp) with one end of a socket as
// descriptor 3, named in the one environment variable the program reads,
// VELLOMAR_UPDATE_REPORT_FD, and with a parent-death signal that ends it
// when that window goes first. The new process takes the variable out of its
// environment before main, so nothing it starts inherits it. Once its window
// works (shown, its page served by the application origin and through to
// the shell: window_start.hpp), it clears the parent-death signal, makes its version current
// (make_started_version_current) while the window that started it is still
// there, and only then writes start_report_text. The old window counts
// anything else (the socket closed, the process ended, no report in time)
// as a start that failed.

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "package_install.hpp"

namespace vellomar::shell::updater {

inline constexpr const char* start_report_variable = "VELLOMAR_UPDATE_REPORT_FD";
inline constexpr std::string_view start_report_text = "started\n";

// The descriptor the variable names, made close-on-exec, when it is what a
// restart gives: a connected stream socket, not a listening one, whose other
// end is open and belongs to this process's parent. -1 otherwise. The
// variable is removed either way. Done once before main; callable again
// (tests).
int take_start_report_channel();

// What confirm_start did once this version is current.
struct StartConfirmed {
    // Why the window that started this version was not told (it went after
    // the switch); empty when it was.
    std::string unreported;
};

// Makes the version of `exe` current and then reports over `channel`, which
// it closes. Nothing changes when the other end of `channel` has gone
// already: the window that started this version went before it confirmed.
// An error means this version did not become current.
Result<StartConfirmed> confirm_start(const std::string& exe, int channel,
                                     std::chrono::milliseconds lock_wait = layout_lock_wait);

// The window works (window_start.hpp): when this process was started on
// trial, it outlives the window that started it from now on, and
// confirm_start runs for the running executable on the blocking pool. A
// version that does not become current ends. Only the first call does
// anything.
void confirm_started();

}  // namespace vellomar::shell::updater
