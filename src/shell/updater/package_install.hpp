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
// checked, synced to disk and renamed to its version. The "current" link is
// not touched then: the new version is started from its own folder, and only
// once its window is up does it replace "current" with rename(2)
// (make_started_version_current). So an interruption at any point, and a
// new version that cannot run, leave the old version running and starting.
// Folders get mode 0755 and files 0755 or 0644, as `make install` lays them
// down, whatever the umask.
//
// Every change of the layout happens under one lock of the layout's folder,
// also across processes (two windows, two users of one prefix), and every
// check that decides a change is made under it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "owned_fd.hpp"

namespace vellomar::shell::updater {

struct InstalledLayout {
    std::string root;         // <prefix>/lib/vellomar
    std::string version_dir;  // the folder the running executable is in
    std::string executable;   // its file name
};

// The web-process extension, in every version folder: the window loads it
// from there (app.cpp), and without it the page cannot reach the shell.
inline constexpr const char* web_extension_folder = "webext";
inline constexpr const char* web_extension_library = "libvellomar_webext.so";

// How long a change of the layout waits for another one to finish.
inline constexpr std::chrono::milliseconds layout_lock_wait{10000};

// The layout the executable at `exe_path` runs from: its folder must be the
// target of the "current" link in the folder above. Otherwise the error says
// which of these it is: no installed layout at all, a "current" that names
// a folder that is not there, or another version current already (installed
// by another window, or one whose restart has not been finished).
Result<InstalledLayout> installed_layout_of(const std::string& exe_path);

// The layout whose version folder holds `exe_path`, whichever version
// "current" names now.
Result<InstalledLayout> layout_containing(const std::string& exe_path);

// The layout's lock, taken within `wait` (another install, commit or return
// may hold it meanwhile); held while the answer lives.
Result<OwnedFd> lock_layout(const std::string& root, std::chrono::milliseconds wait = layout_lock_wait);

// Unpacks `archive` into the existing, empty folder `dir`. Refuses entries
// that would leave it (absolute names, ".."), symbolic and hard links,
// devices and other special files; modes are limited to rwxr-xr-x. Every
// entry counts with its full size against the limit, the holes of a sparse
// one included.
Result<void> unpack_package(const Bytes& archive, const std::string& dir);

// A version folder that install_package has put in place, not current yet.
// While `hold` lives the folder is known to belong to a process that will
// start it; a later install never removes it. A folder whose process has
// ended (killed before its restart) holds nothing and is replaced by the
// next install of its version.
struct InstalledVersion {
    std::string version;
    std::string dir;  // <root>/<version>
    std::shared_ptr<OwnedFd> hold;
};

// What can be known before a byte is downloaded: `version` names a folder,
// is neither the running version nor the one "current" names, no live
// process has installed it without starting it yet, and the layout's folder
// can be written. install_package asks again under the lock.
Result<void> check_installable(const InstalledLayout& layout, std::string_view version);

// Takes the lock, checks (check_installable), unpacks, checks the executable
// (one this machine runs: elf_check.hpp) and the web-process extension (a
// shared library this machine loads), syncs every file and folder of it
// and renames it to its version folder. "current" is unchanged. On failure
// nothing of the package is left. Removed first: staging folders left by an
// earlier install that was cut short, and version folders newer than the
// running one that no live process holds (an update whose window ended
// before its restart, a version that failed to start and could not be
// removed then).
Result<InstalledVersion> install_package(const InstalledLayout& layout, const Bytes& archive, std::string_view version,
                                         std::chrono::milliseconds lock_wait = layout_lock_wait);

// In the new version's process, once it is up: "current" names the folder
// of `started` (one rename, then the folder synced), and of the other
// versions only older ones go (semantic-version order), but for the one
// "current" named before (a window may still run it) and those that a live
// process has installed and not started. `before_switch`, when given, is
// asked under the lock first; its error leaves the layout as it is.
Result<void> make_started_version_current(const InstalledLayout& started,
                                          std::chrono::milliseconds lock_wait = layout_lock_wait,
                                          const std::function<Result<void>()>& before_switch = {});

// After the version `failed` did not start: when "current" names it (it made
// itself current and then ended) or names nothing, it names the running
// version again; the folder of `failed` is removed unless it is the running
// or the current one (one that cannot be removed now is left for the next
// install: install_package). After an error the layout may not be back on
// the running version yet; another call goes on from where it stands.
Result<void> return_to_running_version(const InstalledLayout& running, std::string_view failed,
                                       std::chrono::milliseconds lock_wait = layout_lock_wait);

}  // namespace vellomar::shell::updater
