#pragma once
// Whether a file is an executable this machine can run, or a shared library
// it can load: an ELF file of the same class (32/64-bit), byte order and
// machine as a reference executable (the running one), whose program headers
// and loadable segments all lie inside the file; an executable has its run
// bit, a library is a shared object with its dynamic section. Read from the
// file's headers only; it does not run or load anything.

#include <string>

#include "common/result.hpp"

namespace vellomar::shell::updater {

// The running executable, as the kernel names it.
inline constexpr const char* running_executable_path = "/proc/self/exe";

Result<void> check_runnable_elf(const std::string& path, const std::string& reference = running_executable_path);

// `what` names the file in the refusal ("the update's web-process extension").
Result<void> check_loadable_library(const std::string& path, const std::string& what,
                                    const std::string& reference = running_executable_path);

}  // namespace vellomar::shell::updater
