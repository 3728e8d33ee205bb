#include "bridge.hpp"

#include <sys/random.h>

#include <cerrno>

#include "fatal.hpp"

namespace vellomar::shell {

bool is_app_origin_url(std::string_view url) {
    if (!url.starts_with(app_origin)) return false;
    std::string_view rest = url.substr(app_origin.size());
    return rest.empty() || rest[0] == '/';
}

std::string make_invoke_key() {
    unsigned char raw[32];
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal("no system random source for the invoke key");
        }
        got += static_cast<std::size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string key;
    for (unsigned char c : raw) {
        key += hex[c >> 4];
        key += hex[c & 15];
    }
    return key;
}

Result<PageCall> parse_page_call(const Json& message) {
    if (!message.is_object()) return make_error("malformed page call");
    PageCall call;
    auto key = message.find("key");
    if (key != message.end() && key->is_string()) call.key = key->get<std::string>();
    auto name = message.find("name");
    if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
        return make_error("malformed page call: no command name");
    call.name = name->get<std::string>();
    auto args = message.find("args");
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object())
            return make_error("invalid args for command " + call.name + ": expected an object");
        call.args = *args;
    }
    return call;
}

Bridge::Bridge(std::string key, const PermissionGrants* grants, std::vector<Service*> services,
               CommandHandler handler)
    : key_(std::move(key)), grants_(grants), services_(std::move(services)),
      handler_(std::move(handler)) {}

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

Result<Bridge::Target> Bridge::admit(const PageCall& call, const CallOrigin& origin) const {
    if (auto keyed = check_key(call.name, call.key, key_); !keyed) return std::move(keyed).take_error();
    Target target;
    if (auto dot = std::string_view(call.name).find('.'); dot != std::string_view::npos) {
        std::string_view service = std::string_view(call.name).substr(0, dot);
        for (Service* s : services_) {
            if (s->name() == service) {
                target.service = s;
                target.operation = std::string_view(call.name).substr(dot + 1);
            }
        }
    }
    if (auto allowed = check_call(*grants_, call.name, target.service != nullptr, origin); !allowed)
        return std::move(allowed).take_error();
    return target;
}

void Bridge::dispatch(PageCall call, const CallOrigin& origin, Resolver resolver) const {
    auto target = admit(call, origin);
    if (!target) return resolver.reject(target.error());
    const std::string not_found = "Command " + call.name + " not found";
    if (target->service) {
        if (!target->service->handle(target->operation, call.args, resolver)) resolver.reject(not_found);
        return;
    }
    // The handler owns the call it takes; a declined call is answered here
    // through the shared answer channel.
    Resolver keep = resolver;
    if (!handler_ || !handler_(CommandCall{std::move(call.name), std::move(call.args), std::move(resolver)}))
        if (!keep.answered()) keep.reject(not_found);
}

void Bridge::dispatch_bytes(PageCall call, const CallOrigin& origin, Bytes body,
                            BytesAnswer answer) const {
    auto target = admit(call, origin);
    if (!target) return answer(std::move(target).take_error());
    if (!target->service ||
        !target->service->handle_bytes(target->operation, call.args, std::move(body), answer))
        answer(make_error("Command " + call.name + " not found"));
}

}  // namespace vellomar::shell
