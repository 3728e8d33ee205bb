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

// True when something other than this application owns its executable, so
// the copy must never replace itself:
//  - Windows: some folder of `exe_path` (not the file name itself) is named
//    WindowsApps, in any letter case (where store packages are installed);
//  - Linux: the (resolved) path lies under "/usr/" (the system's package
//    manager, or an administrator's install the user cannot write), under
//    "/snap/" or "/var/lib/snapd/snap/" (a Snap), under "/app/" (a Flatpak
//    inside its sandbox) or a Flatpak installation ("/var/lib/flatpak/",
//    "~/.local/share/flatpak/").
// Invalid UTF-8 is replaced, never rejected.
bool is_store_install_path(std::string_view exe_path);

}  // namespace vellomar::host
