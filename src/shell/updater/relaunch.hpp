#pragma once
// Starting the application again, and what happens when that fails.

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/result.hpp"

namespace vellomar::shell::updater {

// Starts `executable` with `argv` (argv[0] included) as a process of its own
// and does not wait for it. Fails when the system cannot run the file (not
// there, not executable, for another machine, its loader missing): the error
// of the exec itself, never retried through a shell. Descriptors other than
// 0, 1 and 2 are not passed on.
Result<pid_t> start_program(const std::string& executable, const std::vector<std::string>& argv);

// The restart of the running executable `running_exe` with `argv`: starts
// what relaunch_executable names (the updated version after an update). When
// that is a new version and it cannot be started, "current" is turned back
// to the running version before the error is answered, so the application
// keeps starting as it did.
Result<pid_t> start_again(const std::string& running_exe, const std::vector<std::string>& argv);

}  // namespace vellomar::shell::updater
