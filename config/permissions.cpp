// The permission grants: what the page in the window "main", served from the
// application origin, may call, and the path and link scopes. Only the
// operations our services offer are listed; every other call is refused.

#include "app_context.hpp"

namespace vellomar::config {

namespace {

// Granted operations, by full call name.
constexpr const char* granted_operations[] = {
    "app.version", "app.name", "app.identifier",
    "dialog.message", "dialog.confirm", "dialog.open", "dialog.save",
    "fs.read_file", "fs.write_file",
    "opener.open_url", "opener.reveal_item_in_dir",
    "process.restart",
    "updater.check", "updater.download", "updater.install", "updater.download_and_install",
};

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

}  // namespace

shell::PermissionGrants permission_grants() {
    shell::PermissionGrants g;
    shell::CommandGrant main_window;
    main_window.local = true;
    main_window.windows = {"main"};
    for (const char* op : granted_operations) g.allowed[op].push_back(main_window);
    g.service_scopes["fs"] = file_system_scope();
    g.service_scopes["opener"] = opener_scope();
    g.guard_own_commands = false;
    return g;
}

}  // namespace vellomar::config
