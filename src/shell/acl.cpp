/*
 * Decides what the page may do. Call checks look up a command's deny grants and then its allow
 * grants by where the call came from. Path checks refuse ".." steps and relative paths, then match
 * the folded path against deny patterns before allow patterns. Link checks match URLs the same
 * way. Folder patterns may begin with $APP variables, which expand_folder replaces with the
 * AppFolders that app_folders_for and canonical_app_folders build. Every pattern test goes through
 * glob_match and its recursive helper glob_at.
 */
#include "acl.hpp"

#include "common/paths.hpp"

namespace vellomar::shell {

// Joins each XDG base with the identifier: config_home "/h/.config" and identifier "app" give
// "/h/.config/app", and the log folder is the data folder plus "/logs".
AppFolders app_folders_for(std::string_view identifier, std::string_view config_home, std::string_view data_home,
                           std::string_view cache_home) {
    auto join = [&](std::string_view base) { return std::string(base) + "/" + std::string(identifier); };
    AppFolders f;
    f.config = join(config_home);
    f.data = join(data_home);
    // XDG has no roaming/local split: both are the data folder.
    f.local_data = f.data;
    f.cache = join(cache_home);
    f.log = f.data + "/logs";
    return f;
}

AppFolders canonical_app_folders(const AppFolders& folders) {
    auto canonical = [](const std::string& folder) {
        // When canonical_path fails, the folder keeps its lexically folded spelling instead.
        auto c = canonical_path(folder);
        // A loop of links leads nowhere the page could reach either.
        return c ? std::move(c).value() : fold_path(folder);
    };
    return AppFolders{canonical(folders.config), canonical(folders.data), canonical(folders.local_data),
                      canonical(folders.cache), canonical(folders.log)};
}

namespace {

// Matches all of p against all of t recursively, consuming one character of each per step.
bool glob_at(std::string_view p, std::string_view t, char sep) {
    while (!p.empty()) {
        if (p.starts_with("**")) {
            std::string_view rest = p.substr(2);
            // Tries every split of t, including the empty tail at i == t.size(), so "**" crosses
            // separators.
            for (std::size_t i = 0; i <= t.size(); ++i)
                if (glob_at(rest, t.substr(i), sep)) return true;
            return false;
        }
        if (p[0] == '*') {
            std::string_view rest = p.substr(1);
            for (std::size_t i = 0; i <= t.size(); ++i) {
                if (glob_at(rest, t.substr(i), sep)) return true;
                // The split at the first separator is still tried before stopping, so with sep '/'
                // the pattern "*.txt" matches "a.txt" but not "d/a.txt".
                if (i < t.size() && sep && t[i] == sep) break;
            }
            return false;
        }
        // A literal or '?' needs one character of text left.
        if (t.empty()) return false;
        if (p[0] == '?') {
            if (sep && t[0] == sep) return false;
        } else if (p[0] != t[0]) {
            return false;
        }
        p.remove_prefix(1);
        t.remove_prefix(1);
    }
    // The pattern is used up, so this succeeds only if the text is too.
    return t.empty();
}

// Local grants match only local origins, and remote grants only remote pages whose URL matches.
// With check_labels, one webview or window pattern must also match, so a grant with both lists
// empty then never matches.
bool grant_matches(const CommandGrant& g, const CallOrigin& origin, bool check_labels) {
    if (g.local != origin.local) return false;
    if (!g.local && !glob_match(g.remote_url, origin.url, 0)) return false;
    if (!check_labels) return true;
    for (const auto& w : g.webviews)
        if (glob_match(w, origin.webview_label, 0)) return true;
    for (const auto& w : g.windows)
        if (glob_match(w, origin.window_label, 0)) return true;
    return false;
}

bool any_grant(const std::map<std::string, std::vector<CommandGrant>>& table, std::string_view name,
               const CallOrigin& origin, bool check_labels) {
    auto it = table.find(std::string(name));
    // A name absent from the table matches nothing.
    if (it == table.end()) return false;
    for (const auto& g : it->second)
        if (grant_matches(g, origin, check_labels)) return true;
    return false;
}

// Replaces a leading variable only when the end or a '/' follows it: "$APPDATA/x" becomes the data
// folder plus "/x", while "$APPDATAX" is returned unchanged.
std::string expand_folder(std::string_view pattern, const AppFolders& f) {
    struct Var {
        std::string_view name;
        const std::string* folder;
    };
    const Var vars[] = {{"$APPCONFIG", &f.config},
                        {"$APPDATA", &f.data},
                        {"$APPLOCALDATA", &f.local_data},
                        {"$APPCACHE", &f.cache},
                        {"$APPLOG", &f.log}};
    for (const auto& v : vars) {
        if (pattern.starts_with(v.name)) {
            std::string_view rest = pattern.substr(v.name.size());
            if (rest.empty() || rest[0] == '/') return *v.folder + std::string(rest);
        }
    }
    return std::string(pattern);
}

// Looks for a '/'-separated segment that is exactly "..". "/a/../b" and "/a/.." are caught,
// "/a/..b" is not. Letting start reach path.size() checks the last segment too.
bool has_parent_step(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Any deny match refuses before allows are tried; a path that matches no allow is refused.
bool scope_admits(const ScopeLists& scope, const AppFolders& folders, const std::string& path) {
    for (const auto& d : scope.deny)
        if (glob_match(expand_folder(d, folders), path, '/')) return false;
    for (const auto& a : scope.allow)
        if (glob_match(expand_folder(a, folders), path, '/')) return true;
    return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, char separator) {
    if (glob_at(pattern, text, separator)) return true;
    if (separator && pattern.ends_with("/**")) return pattern.substr(0, pattern.size() - 3) == text;
    return false;
}

Result<void> check_call(const PermissionGrants& grants, std::string_view full_name, bool service_call,
                        const CallOrigin& origin) {
    auto refuse = [&] { return make_error("Command " + std::string(full_name) + " not allowed by ACL"); };
    // Deny grants are tested without labels, so one that matches by origin alone refuses the call.
    if (any_grant(grants.denied, full_name, origin, false)) return refuse();
    const bool granted = any_grant(grants.allowed, full_name, origin, true);
    if (granted) return {};
    // Unguarded local calls to the program's own commands pass without a grant; service calls and
    // remote origins always need one.
    if (!service_call && origin.local && !grants.guard_own_commands) return {};
    return refuse();
}

Result<void> check_path(const ScopeLists& scope, const AppFolders& folders, std::string_view path) {
    // Tested before anything else, so "../x" gets the traversal message rather than "forbidden
    // path".
    if (has_parent_step(path))
        return make_error("cannot traverse directory, rewrite the path without the use of `../`");
    const std::string forbidden = "forbidden path: " + std::string(path);
    if (path.empty() || path[0] != '/') return make_error(forbidden);
    // Folding makes "/d//x" and "/d/./x" meet the same patterns as "/d/x".
    if (!scope_admits(scope, folders, fold_path(path))) return make_error(forbidden);
    return {};
}

Result<void> check_path_resolved(const ScopeLists& scope, const AppFolders& folders, std::string_view path) {
    if (auto lexical = check_path(scope, folders, path); !lexical) return lexical;
    // Where the file system would really go, links (even dangling ones, which
    // the writer follows) included, against the folders spelled the same way.
    auto resolved = canonical_path(path);
    if (!resolved) return {};  // a loop of links: the I/O fails with the system's text
    // The real target meets the same lists, so a link inside an allowed folder that points into a
    // denied one is refused.
    if (!scope_admits(scope, folders, *resolved)) return make_error("forbidden path: " + std::string(path));
    return {};
}

Result<void> check_link(const ScopeLists& scope, std::string_view url, std::string_view program) {
    const std::string refused = "Not allowed to open url " + std::string(url);
    for (const auto& d : scope.deny)
        if (glob_match(d, url, 0)) return make_error(refused);
    // No shipped entry names a program, so a call naming one matches none.
    if (!program.empty()) return make_error(refused);
    for (const auto& a : scope.allow)
        if (glob_match(a, url, 0)) return {};
    return make_error(refused);
}

}  // namespace vellomar::shell
