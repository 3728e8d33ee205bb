#pragma once
// From the process entry to the running window and out again.

#include <cstddef>

#include <vector>

#include "shell/app_context.hpp"
#include "shell/service.hpp"

namespace vellomar::host {

// Builder, the five platform services, the dispatcher, the context built on
// its own thread, the application, its main loop; then ends the process with
// the loop's exit code. When the application cannot run here it ends with a
// message on stderr and status 1.
[[noreturn]] void run();

inline constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;
inline constexpr const char* context_thread_name = "ctx-generate";

// Builds the context on a named thread with `stack_size` reserved and waits
// for it. A thread that cannot be created ends the process with status 1; one
// that cannot be joined, or that leaves no context, is a bug and fatal.
shell::AppContext build_context_on_thread(const shell::AssetTable& assets, std::size_t stack_size);

[[noreturn]] void exit_process(int code);

// The five platform services in their order of registration: process control,
// updater, file system, dialogs, opener.
std::vector<shell::ServicePtr> platform_services();

}  // namespace vellomar::host
