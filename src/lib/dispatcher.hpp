#pragma once
// The program's own commands, handed every page call that no shell service
// takes: `file_size`, `is_store_install` and `compress_pdf`.

#include <span>
#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace vellomar::host {

// The program's commands, name → handler. A handler owns the call and answers
// it, now or from its task.
struct Command {
    std::string_view name;
    void (*run)(shell::CommandCall&& call);
};
std::span<const Command> command_table();

// True when the name is one of ours: the call has then been answered, or will
// be by its task. False: the call is released unanswered and the shell
// answers "Command <name> not found".
bool dispatch_command(shell::CommandCall&& call);

// `file_size` {path}: the length in bytes, following links.
void file_size(shell::CommandCall&& call);

// True when some folder of `exe_path` (not the file name itself) is named
// WindowsApps, in any letter case: the folder Windows installs store
// packages into. Invalid UTF-8 is replaced, never rejected.
bool is_store_install_path(std::string_view exe_path);

}  // namespace vellomar::host
