#pragma once
// The two ways the program ends at once: one line on stderr, then no
// unwinding and no exit-time clean-up (no atexit handler, no static
// destructor), so nothing half-made is written or torn down on the way out.
//
// `fatal` is for a broken invariant of the program itself: it aborts, so that
// a core dump or a debugger shows where. `cannot_run` is for what a user or
// the system can cause (no display, no thread, no local socket, a build
// configured with values the program refuses): exit status 1, no signal, no
// core dump.

#include <string_view>

namespace vellomar::shell {

[[noreturn]] void fatal(std::string_view message);
[[noreturn]] void cannot_run(std::string_view message);

}  // namespace vellomar::shell
