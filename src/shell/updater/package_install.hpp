#pragma once
// The installed layout that updates replace, and the replacing.
//
//   <prefix>/lib/vellomar/<version>/vellomar        the executable
//   <prefix>/lib/vellomar/<version>/webext/…        the web-process extension
//   <prefix>/lib/vellomar/current -> <version>      the one switch
//   <prefix>/bin/vellomar -> ../lib/vellomar/current/vellomar
//
// An update package is a tar archive (gzip or not) of one version folder's
// contents. It is unpacked into a staging folder beside the version folders,
// checked, renamed to its version, and only then made current by replacing
// the "current" link with rename(2), so an interruption at any point leaves
// the old version running and starting. Folders get mode 0755 and files
// 0755 or 0644, as `make install` lays them down, whatever the umask.

#include <string>
#include <string_view>

#include "common/file_io.hpp"
#include "common/result.hpp"

namespace vellomar::shell::updater {

struct InstalledLayout {
    std::string root;         // <prefix>/lib/vellomar
    std::string version_dir;  // the folder the running executable is in
    std::string executable;   // its file name
};

// The layout the executable at `exe_path` runs from: its folder must be the
// target of the "current" link in the folder above.
Result<InstalledLayout> installed_layout_of(const std::string& exe_path);

// The layout whose version folder holds `exe_path`, whichever version
// "current" names now (after an update, another one).
Result<InstalledLayout> layout_containing(const std::string& exe_path);

// What a restart should start: the current version's executable when
// `exe_path` belongs to an installed layout, else `exe_path` itself.
std::string relaunch_executable(const std::string& exe_path);

// Unpacks `archive` into the existing, empty folder `dir`. Refuses entries
// that would leave it (absolute names, ".."), symbolic and hard links,
// devices and other special files; modes are limited to rwxr-xr-x.
Result<void> unpack_package(const Bytes& archive, const std::string& dir);

// What can be known before a byte is downloaded: `version` names a folder,
// is neither the running version nor the one "current" already names, and
// the layout's folder can be written.
Result<void> check_installable(const InstalledLayout& layout, std::string_view version);

// Unpacks, checks and switches to `version`; the answer is the new version's
// folder. The executable must be one this machine runs (elf_check.hpp). On
// failure nothing of the package is left and "current" is unchanged; staging
// folders left by an earlier install that was cut short are removed first.
Result<std::string> install_package(const InstalledLayout& layout, const Bytes& archive, std::string_view version);

// After the new version failed to start: "current" names the running version
// again and the version that failed is removed.
Result<void> return_to_running_version(const InstalledLayout& layout);

}  // namespace vellomar::shell::updater
