#pragma once
// The program's own commands, handed every page call that no shell service
// takes: `file_size`, `is_store_install` and `compress_pdf`.

#include <span>
#include <string>
#include <string_view>

#include "shell/command.hpp"
#include "shell/updater/store_install.hpp"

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

// The rule of the updater (shell/updater/store_install.hpp), which also
// refuses such a copy itself.
using shell::updater::is_store_install_path;

}  // namespace vellomar::host
