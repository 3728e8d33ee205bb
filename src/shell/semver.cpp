#include "semver.hpp"

#include <cctype>
#include <charconv>

namespace vellomar::shell {

namespace {

bool parse_number(std::string_view part, std::uint64_t& out) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc{} && end == part.data() + part.size();
}

bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        if (end == start) return false;
        for (char c : text.substr(start, end - start))
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    const std::string bad = "invalid semantic version: " + std::string(text);
    SemVer v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build)) return make_error(bad);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre)) return make_error(bad);
        core = core.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.');
        std::string_view part = i < 2 ? core.substr(0, dot) : core;
        if ((i < 2 && dot == std::string_view::npos) || !parse_number(part, *parts[i])) return make_error(bad);
        if (i < 2) core = core.substr(dot + 1);
    }
    return v;
}

}  // namespace vellomar::shell
