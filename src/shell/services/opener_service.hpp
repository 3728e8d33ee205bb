#pragma once
// The "opener" service: open a link with the system's handler, within the
// link scope, and reveal files in the file manager. Its page script sends
// clicks on links that leave the page to the system handler.

#include <string>
#include <string_view>
#include <vector>

#include "shell/service.hpp"

namespace vellomar::shell {

struct LinkScope {
    std::vector<std::string> allow;  // glob patterns over links
    std::vector<std::string> deny;
};

// The links the page may open come from the service's settings at
// initialise: {"scope": {"allow": [{"url": pattern}, ...], "deny": [...]}}.
// Without a scope every link is refused ("Not allowed to open url " + link).
ServicePtr make_opener_service();

// The scope in the settings' shape above; entries without a text `url` are
// ignored.
LinkScope link_scope_from_settings(const Json& settings);

// Glob match where '*' stands for any run of characters, '/' included, and
// '?' for one character.
bool link_pattern_matches(std::string_view pattern, std::string_view link);

// Deny entries win; otherwise some allow entry must match.
bool link_in_scope(const LinkScope& scope, std::string_view link);

}  // namespace vellomar::shell
