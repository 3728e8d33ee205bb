/*
 * Builds the whole-file access record in the UI process from the grants and folders, and turns it
 * into JSON text and back for the web process. The admit functions then check a call against that
 * record. The key is checked first, then the frame and grant, and a call's path argument is read
 * last. The first failing check decides the error text. check_page_bytes_path runs the scope check
 * separately, on the path that admission returned.
 */
#include "page_bytes.hpp"

#include "shell/services/fs_service.hpp"

namespace vellomar::shell {

namespace {

Json scope_json(const ScopeLists& s) {
    return {{"allow", s.allow}, {"deny", s.deny}};
}

}  // namespace

PageBytesAccess page_bytes_access(std::string key, const PermissionGrants& grants, const AppFolders& folders) {
    PageBytesAccess a;
    a.key = std::move(key);
    const ServiceTable& fs = fs_table();
    // Without an fs entry in the grants, the scope stays default-constructed.
    if (auto s = grants.service_scopes.find(std::string(fs.service)); s != grants.service_scopes.end())
        a.scope = s->second;
    a.folders = canonical_app_folders(folders);  // the path check compares canonical spellings
    // Both grants are judged for the main frame whose URI is app_origin followed by "/".
    const CallOrigin page = call_origin(CallingFrame{true, std::string(app_origin) + "/"});
    a.read_granted = check_call(grants, fs.full_name(fs_read_file), true, page).ok();
    a.write_granted = check_call(grants, fs.full_name(fs_write_file), true, page).ok();
    return a;
}

std::string encode_page_bytes_access(const PageBytesAccess& a) {
    const AppFolders& f = a.folders;
    // The folders travel as an array in a fixed order: config, data, local_data, cache, log. The
    // decoder reads them back by that position.
    return Json{{"key", a.key},
                {"scope", scope_json(a.scope)},
                {"folders", {f.config, f.data, f.local_data, f.cache, f.log}},
                {"read", a.read_granted},
                {"write", a.write_granted}}
        .dump();
}

Result<PageBytesAccess> decode_page_bytes_access(std::string_view text) {
    // With exceptions off, bad text parses to a discarded value. The first `at` below then throws,
    // and the catch turns that into a malformed-access error.
    const Json j = Json::parse(text, nullptr, false);
    try {
        PageBytesAccess a;
        a.key = j.at("key").get<std::string>();
        a.scope.allow = j.at("scope").at("allow").get<std::vector<std::string>>();
        a.scope.deny = j.at("scope").at("deny").get<std::vector<std::string>>();
        const auto folders = j.at("folders").get<std::vector<std::string>>();
        // Any count other than five is refused, because each folder is known only by its position.
        if (folders.size() != 5) return make_error("malformed whole-file access: folders");
        a.folders = AppFolders{folders[0], folders[1], folders[2], folders[3], folders[4]};
        a.read_granted = j.at("read").get<bool>();
        a.write_granted = j.at("write").get<bool>();
        // An empty key is refused even when every field parsed.
        if (a.key.empty()) return make_error("malformed whole-file access: no key");
        return a;
    } catch (const Json::exception& e) {
        return make_error(std::string("malformed whole-file access: ") + e.what());
    }
}

bool frame_may_call(const CallingFrame& frame) {
    return call_origin(frame).local;
}

Result<std::string> admit_page_bytes_call(const PageBytesAccess& access, const CallingFrame& frame,
                                          std::string_view operation, std::string_view key, const Json& args) {
    const bool read = operation == fs_read_file;
    const std::string name = fs_table().full_name(operation);
    // Only the two whole-file operations exist here. Any other name gets the same "not found" text
    // as an unknown command.
    if (!read && operation != fs_write_file) return make_error("Command " + name + " not found");
    if (auto keyed = check_key(name, key, access.key); !keyed) return std::move(keyed).take_error();
    // A frame that is not local and a missing grant give the same refusal.
    if (!frame_may_call(frame) || !(read ? access.read_granted : access.write_granted))
        return make_error("Command " + name + " not allowed by ACL");
    return required_string_arg(args, name, "path");
}

Result<void> admit_page_bytes_release(const PageBytesAccess& access, const CallingFrame& frame, std::string_view key) {
    const std::string name = fs_table().full_name(fs_read_file);
    if (auto keyed = check_key(name, key, access.key); !keyed) return std::move(keyed).take_error();
    // Giving an array back is checked under the read_file name and grant, because only a read
    // hands out arrays.
    if (!frame_may_call(frame) || !access.read_granted) return make_error("Command " + name + " not allowed by ACL");
    return {};
}

Result<void> check_page_bytes_path(const PageBytesAccess& access, const std::string& path) {
    return check_path_resolved(access.scope, access.folders, path);
}

}  // namespace vellomar::shell
