#pragma once
// Permission grants and the three checks made on page calls: which calls the
// page may make (call check), which files the file-system service may touch
// (path check) and which links the opener may open (link check). Plain data
// and functions, so every rule is tested without a window.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vellomar::shell {

// Where a call comes from. `local` is true only for a page served by the
// application origin.
struct CallOrigin {
    bool local = false;
    std::string url;
    std::string window_label;
    std::string webview_label;
};

struct CommandGrant {
    bool local = true;                  // local content, or remote pages matching `remote_url`
    std::string remote_url;             // glob over the page's URL, for remote grants
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // glob patterns over webview labels
    std::optional<std::uint64_t> scope_number;
};

// Patterns: `path` globs for the file system, `url` globs for the opener.
struct ScopeLists {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionGrants {
    // Full call name ("fs.read_file") to its grants; every list is non-empty.
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, ScopeLists> operation_scopes;
    std::map<std::string, ScopeLists> service_scopes;  // by service name
    bool guard_own_commands = false;
};

// The application's per-user folders, which path patterns may start with as
// "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE" or "$APPLOG".
struct AppFolders {
    std::string config, data, local_data, cache, log;
};

// The folders of `identifier` under the XDG base folders given, as spelled.
AppFolders app_folders_for(std::string_view identifier, std::string_view config_home, std::string_view data_home,
                           std::string_view cache_home);

// The same folders in their canonical spelling (links followed, "//", "/./",
// ".." and a trailing "/" folded), the only spelling the path check compares;
// made once at start, when the folders may not all exist yet.
AppFolders canonical_app_folders(const AppFolders& folders);

// Glob over text: `*` and `?` stop at `separator` when one is given, `**`
// crosses it; a trailing "/**" also matches the folder itself.
bool glob_match(std::string_view pattern, std::string_view text, char separator);

// "Command <name> not allowed by ACL" unless the call may run. `service_call`
// is false for the program's own commands.
Result<void> check_call(const PermissionGrants& grants, std::string_view full_name, bool service_call,
                        const CallOrigin& origin);

// The path check of the file-system service. Paths are compared after folding
// "//" and "/./"; a relative path is refused, since no folder is named for it.
Result<void> check_path(const ScopeLists& scope, const AppFolders& folders, std::string_view path);

// As check_path, and the same for the path's canonical spelling (links
// followed, a dangling one to where it points), so no link leads into a
// denied folder.
// `folders` must be canonical (canonical_app_folders).
Result<void> check_path_resolved(const ScopeLists& scope, const AppFolders& folders, std::string_view path);

// The opener's link check; `program` is empty when the call names none.
Result<void> check_link(const ScopeLists& scope, std::string_view url, std::string_view program);

}  // namespace vellomar::shell
