// The permission grants: what the page in the window "main", served from the
// application origin, may call, and the path and link scopes. The grants are
// composed from the services' own tables of operations, by granting whole
// default sets or single operations of them; a name that no table has is a
// fault of the build and ends the start.

#include "build_app_context.hpp"
#include "shell/fatal.hpp"
#include "shell/services/app_info_service.hpp"
#include "shell/services/dialog_service.hpp"
#include "shell/services/fs_service.hpp"
#include "shell/services/opener_service.hpp"
#include "shell/services/process_service.hpp"
#include "shell/services/updater_service.hpp"

namespace vellomar::config {

namespace {

shell::ScopeLists file_system_scope() {
    shell::ScopeLists s;
    const char* folders[] = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
    for (const char* f : folders) s.allow.push_back(f);
    for (const char* f : folders) {
        s.allow.push_back(f);
        s.allow.push_back(std::string(f) + "/**");
    }
    s.allow.push_back("**");
    s.deny.push_back("$APPLOCALDATA/EBWebView/**");
    return s;
}

shell::ScopeLists opener_scope() {
    shell::ScopeLists s;
    s.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    return s;
}

shell::CommandGrant main_window_grant() {
    shell::CommandGrant g;
    g.local = true;
    g.windows = {"main"};
    return g;
}

void grant(shell::PermissionGrants& g, const shell::ServiceTable& table, const shell::Operation& op) {
    g.allowed[table.full_name(op.name)].push_back(main_window_grant());
}

void grant_default_set(shell::PermissionGrants& g, const shell::ServiceTable& table) {
    for (const auto& op : table.operations)
        if (op.in_default_set) grant(g, table, op);
}

void grant_one(shell::PermissionGrants& g, const shell::ServiceTable& table, std::string_view name) {
    const shell::Operation* op = table.find(name);
    if (!op) shell::fatal("the grants name " + table.full_name(name) + ", which the service does not offer");
    grant(g, table, *op);
}

}  // namespace

shell::PermissionGrants permission_grants() {
    shell::PermissionGrants g;
    grant_default_set(g, shell::app_info_table());
    grant_default_set(g, shell::dialog_table());
    // Reading files is in the file system's default set; writing is granted on
    // its own, and so, once more, is reading.
    grant_default_set(g, shell::fs_table());
    grant_one(g, shell::fs_table(), shell::fs_read_file);
    grant_one(g, shell::fs_table(), shell::fs_write_file);
    grant_default_set(g, shell::opener_table());
    grant_one(g, shell::opener_table(), "reveal_item_in_dir");
    // Restarting alone: ending the process is never the page's to ask.
    grant_one(g, shell::process_table(), "restart");
    grant_default_set(g, shell::updater_table());
    g.service_scopes[std::string(shell::fs_table().service)] = file_system_scope();
    g.service_scopes[std::string(shell::opener_table().service)] = opener_scope();
    g.guard_own_commands = false;
    return g;
}

}  // namespace vellomar::config
