#pragma once
// Routing of page calls, free of GTK: the key check, the origin check, the
// permission check, then the addressed service's operation or the command
// handler.
//
// A page call is the JSON text {"key": <this start's key>, "name": <full
// name>, "args": {...}}. A full name "<service>.<operation>" whose service is
// one of the shell's (registered, or a core service the shell does not offer)
// is a service call; every other name goes to the program's command handler.

#include <string>
#include <string_view>
#include <vector>

#include "acl.hpp"
#include "command.hpp"
#include "common/result.hpp"
#include "service.hpp"

namespace vellomar::shell {

inline constexpr std::string_view app_origin = "app://localhost";

// Page calls nested deeper than this are refused before they are parsed.
inline constexpr std::size_t max_call_depth = 256;

// True for a URL served by the application origin.
bool is_app_origin_url(std::string_view url);

// The frame a call comes from, as the web process sees it at the call.
struct CallingFrame {
    bool main_frame = false;
    std::string uri;
};

// Only the main frame of a page served by the application origin is local;
// any other frame, whatever its address, is judged as a remote page.
CallOrigin call_origin(const CallingFrame& frame);

// The names of the shell's core services (window, menu, path, ...): a call
// under one of their prefixes is a service call, refused unless granted.
const std::vector<std::string_view>& core_service_names();

// A fresh random key (64 hex digits) from the system's random source. A
// sandbox may deny that source.
Result<std::string> make_invoke_key();

// Compares every byte, so the time taken tells nothing about the key.
bool same_key(std::string_view a, std::string_view b);

// The refusal of a call that does not carry this start's key, `key`; nothing
// when it does. Every way into the shell refuses with the same text.
Result<void> check_key(std::string_view name, std::string_view given, std::string_view key);

// Nothing when no array or object in the JSON text `text` lies deeper than
// `max_depth`, else the refusal. Reads the text once, without recursion.
Result<void> check_json_depth(std::string_view text, std::size_t max_depth);

struct PageCall {
    std::string key;
    std::string name;
    Json args = Json::object();
};

// The call posted by the page, or a text saying what is wrong with it.
Result<PageCall> parse_page_call(std::string_view text);

class Bridge {
public:
    Bridge(std::string key, const PermissionGrants* grants, std::vector<Service*> services, CommandHandler handler);

    // Answers through `resolver`, now or later. True when the call was
    // admitted: its frame, origin and key passed the checks, whatever the
    // answer is then (an unknown name included).
    bool dispatch(PageCall call, const CallOrigin& origin, Resolver resolver) const;

    const std::string& key() const { return key_; }

private:
    struct Target {
        Service* service = nullptr;            // null: the command handler, or no such operation
        const Operation* operation = nullptr;  // null with a service name: none of that name
        bool service_call = false;
    };
    Target target_of(std::string_view name) const;

    std::string key_;
    const PermissionGrants* grants_;
    std::vector<Service*> services_;
    CommandHandler handler_;
};

}  // namespace vellomar::shell
