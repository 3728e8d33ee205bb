#pragma once
// Routing of page calls, free of GTK: the key check, the origin check, the
// permission check, then the addressed service or the command handler.
//
// A page call is {"key": <this start's key>, "name": <full name>, "args": {...}}.
// A full name "<service>.<operation>" with a registered service goes to that
// service; every other name goes to the program's command handler.

#include <string>
#include <string_view>
#include <vector>

#include "acl.hpp"
#include "command.hpp"
#include "service.hpp"

namespace vellomar::shell {

inline constexpr std::string_view app_origin = "app://localhost";

// True for a URL served by the application origin.
bool is_app_origin_url(std::string_view url);

// A fresh random key (64 hex digits) from the system's random source.
std::string make_invoke_key();

// Compares every byte, so the time taken tells nothing about the key.
bool same_key(std::string_view a, std::string_view b);

// The refusal of a call that does not carry this start's key, `key`; nothing
// when it does. Every way into the shell refuses with the same text.
Result<void> check_key(std::string_view name, std::string_view given, std::string_view key);

struct PageCall {
    std::string key;
    std::string name;
    Json args = Json::object();
};

// The message posted by the page, or a text saying what is wrong with it.
Result<PageCall> parse_page_call(const Json& message);

class Bridge {
public:
    Bridge(std::string key, const PermissionGrants* grants, std::vector<Service*> services,
           CommandHandler handler);

    // Answers through `resolver`, now or later.
    void dispatch(PageCall call, const CallOrigin& origin, Resolver resolver) const;

    // Whole-file bytes through the application origin; only service calls.
    void dispatch_bytes(PageCall call, const CallOrigin& origin, Bytes body,
                        BytesAnswer answer) const;

    const std::string& key() const { return key_; }

private:
    struct Target {
        Service* service = nullptr;  // null: the command handler
        std::string_view operation;
    };
    Result<Target> admit(const PageCall& call, const CallOrigin& origin) const;

    std::string key_;
    const PermissionGrants* grants_;
    std::vector<Service*> services_;
    CommandHandler handler_;
};

}  // namespace vellomar::shell
