#pragma once
// Whole-file read and write served inside the web process, next to the page,
// so large files never cross the process boundary in small IPC chunks. The UI
// process hands the web process everything these checks need at its start;
// the web process then admits a call exactly as the bridge would: the frame
// must be the main frame of the application origin, the call must carry this
// start's key and be granted, and the path must pass the file-system scope.
//
// The same error texts as the bridge and the fs service reach the page.

#include <string>
#include <string_view>

#include "acl.hpp"
#include "bridge.hpp"
#include "command.hpp"
#include "common/result.hpp"

namespace vellomar::shell {

// What the web process needs to know to admit whole-file calls.
struct PageBytesAccess {
    std::string key;
    ScopeLists scope;  // the file-system service's scope
    AppFolders folders;
    bool read_granted = false;   // "fs.read_file" for the main window's local page
    bool write_granted = false;  // "fs.write_file" likewise
};

// The access record for the main window, from the grants as the bridge
// applies them.
PageBytesAccess page_bytes_access(std::string key, const PermissionGrants& grants, const AppFolders& folders);

// A text that survives the trip to the web process, and back into the record.
std::string encode_page_bytes_access(const PageBytesAccess& access);
Result<PageBytesAccess> decode_page_bytes_access(std::string_view text);

// True when a frame may be given the functions at all.
bool frame_may_call(const CallingFrame& frame);

// The path of a whole-file call (fs_read_file or fs_write_file) once frame, key
// and grant are admitted, or the refusal. `args` holds the call's arguments
// as the page passed them ({"path": …}). The path scope is checked by `check_page_bytes_path`, which
// touches the disk and so belongs off the page's thread.
Result<std::string> admit_page_bytes_call(const PageBytesAccess& access, const CallingFrame& frame,
                                          std::string_view operation, std::string_view key, const Json& args);

// A page's giving back of an array a read handed it: the same frame, key and
// grant as the read. Which arrays it may give back is the extension's to judge.
Result<void> admit_page_bytes_release(const PageBytesAccess& access, const CallingFrame& frame, std::string_view key);

Result<void> check_page_bytes_path(const PageBytesAccess& access, const std::string& path);

}  // namespace vellomar::shell
