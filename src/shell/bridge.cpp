/*
 * Checks and routes page calls: it makes the per-start key, bounds the nesting of the posted JSON
 * before parsing it, and judges the calling frame. Bridge::dispatch then applies the grants, then
 * the key, and hands the call to a registered service's operation or to the command handler. A
 * core service name with no registered service still counts as a service call, so it never reaches
 * the handler.
 */
#include "bridge.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace vellomar::shell {

bool is_app_origin_url(std::string_view url) {
    if (!url.starts_with(app_origin)) return false;
    std::string_view rest = url.substr(app_origin.size());
    return rest.empty() || rest[0] == '/';
}

Result<std::string> make_invoke_key() {
    unsigned char raw[32];
    std::size_t got = 0;
    // getrandom may fill fewer bytes than asked or be interrupted, so this loops until all 32
    // bytes are there. It retries on EINTR and fails on any other error.
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error("no system random source for the invoke key");
        }
        got += static_cast<std::size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string key;
    // Two lowercase hex digits per byte, high nibble first, so 0x3f gives "3f" and the key has 64
    // digits.
    for (unsigned char c : raw) {
        key += hex[c >> 4];
        key += hex[c & 15];
    }
    return key;
}

CallOrigin call_origin(const CallingFrame& frame) {
    CallOrigin o;
    o.local = frame.main_frame && is_app_origin_url(frame.uri);
    o.url = frame.uri;
    o.window_label = "main";  // the application's one window and web view
    o.webview_label = "main";
    return o;
}

const std::vector<std::string_view>& core_service_names() {
    static const std::vector<std::string_view> names = {"app",       "event", "image",   "menu",  "path",
                                                        "resources", "tray",  "webview", "window"};
    return names;
}

// Brackets count only outside strings, and a backslash skips the next character so that \" does
// not end a string. For "[[1]]" with max_depth 1, the second '[' makes depth 2 and fails. A stray
// closing bracket at depth zero is ignored rather than underflowing.
Result<void> check_json_depth(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return make_error("page call refused: its arguments are nested deeper than " +
                                  std::to_string(max_depth) + " levels");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

Result<PageCall> parse_page_call(std::string_view text) {
    // Everything after this point may recurse over the value (copying, writing
    // it out, freeing it), so the depth is bounded before it is parsed.
    if (auto shallow = check_json_depth(text, max_call_depth); !shallow) return std::move(shallow).take_error();
    // With exceptions off, malformed text parses to a discarded value that is not an object, so it
    // fails the check below.
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) return make_error("malformed page call");
    PageCall call;
    auto key = message.find("key");
    // A missing or non-string key stays empty rather than failing here; dispatch's key check
    // judges it.
    if (key != message.end() && key->is_string()) call.key = std::move(key->get_ref<std::string&>());
    auto name = message.find("name");
    if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
        return make_error("malformed page call: no command name");
    call.name = std::move(name->get_ref<std::string&>());
    auto args = message.find("args");
    // A null args counts as absent and keeps the empty default object.
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object()) return make_error("invalid args for command " + call.name + ": expected an object");
        call.args = std::move(*args);
    }
    return call;
}

Bridge::Bridge(std::string key, const PermissionGrants* grants, std::vector<Service*> services, CommandHandler handler)
    : key_(std::move(key)), grants_(grants), services_(std::move(services)), handler_(std::move(handler)) {}

bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Result<void> check_key(std::string_view name, std::string_view given, std::string_view key) {
    if (same_key(given, key)) return {};
    return make_error("Command " + std::string(name) + " refused: the call lacks this start's key");
}

// The name splits at the first dot, so "fs.read" asks for service "fs", operation "read". A name
// without a dot gives an empty target for the handler.
Bridge::Target Bridge::target_of(std::string_view name) const {
    Target target;
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return target;
    const std::string_view service = name.substr(0, dot), operation = name.substr(dot + 1);
    for (Service* s : services_) {
        if (s->name() != service) continue;
        target.service = s;
        target.operation = s->table().find(operation);
        target.service_call = true;
        return target;
    }
    const auto& core = core_service_names();
    target.service_call = std::find(core.begin(), core.end(), service) != core.end();
    return target;
}

bool Bridge::dispatch(PageCall call, const CallOrigin& origin, Resolver resolver) const {
    // The frame is judged first: a call from anywhere but our main frame is
    // refused as not allowed, whatever key it carries.
    const Target target = target_of(call.name);
    if (auto allowed = check_call(*grants_, call.name, target.service_call, origin); !allowed) {
        resolver.reject(allowed.error());
        return false;
    }
    if (auto keyed = check_key(call.name, call.key, key_); !keyed) {
        resolver.reject(keyed.error());
        return false;
    }
    const std::string not_found = "Command " + call.name + " not found";
    if (target.service_call) {
        if (!target.operation)
            resolver.reject(not_found);
        else
            run_operation(*target.service, *target.operation, call.args, resolver);
        return true;
    }
    // The handler owns the call it takes; a declined call is answered here
    // through the shared answer channel.
    Resolver keep = resolver;
    // The resolver is moved into the call, so a copy sharing its answered state is kept first. If
    // the handler declines and has already answered, nothing more is sent.
    if (!handler_ || !handler_(CommandCall{std::move(call.name), std::move(call.args), std::move(resolver), {}}))
        if (!keep.answered()) keep.reject(not_found);
    return true;
}

}  // namespace vellomar::shell
