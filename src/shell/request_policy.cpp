#include "request_policy.hpp"

#include "bridge.hpp"

namespace vellomar::shell {

namespace {

bool starts_with_scheme(std::string_view uri, std::string_view scheme) {
    if (uri.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = uri[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

}  // namespace

bool page_may_request(std::string_view uri) {
    if (is_app_origin_url(uri)) return true;
    if (starts_with_scheme(uri, "data:")) return true;
    // A blob URL names the origin that made it: only the page's own.
    if (starts_with_scheme(uri, "blob:")) return is_app_origin_url(uri.substr(5));
    return false;
}

}  // namespace vellomar::shell
