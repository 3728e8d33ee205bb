#pragma once
// Whether something other than this application owns its executable, so the
// copy must never replace itself. Asked by the page (`is_store_install`) and
// by the updater service itself, which refuses such a copy whatever the page
// does.

#include <string_view>

namespace vellomar::shell::updater {

// True when:
//  - Windows: some folder of `exe_path` (not the file name itself) is named
//    WindowsApps, in any letter case (where store packages are installed);
//  - Linux: the (resolved) path lies under "/usr/" (the system's package
//    manager, or an administrator's install the user cannot write), under
//    "/snap/" or "/var/lib/snapd/snap/" (a Snap), under "/app/" (a Flatpak
//    inside its sandbox) or a Flatpak installation ("/var/lib/flatpak/",
//    "~/.local/share/flatpak/").
// Invalid UTF-8 is replaced, never rejected.
bool is_store_install_path(std::string_view exe_path);

}  // namespace vellomar::shell::updater
