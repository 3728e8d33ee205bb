/*
 * Parses and orders semantic versions. parse_semver takes off build metadata after the first '+',
 * then a pre-release after the first '-' of what remains, then reads three dot-separated numbers.
 * compare_semver orders by those numbers and then falls back to compare_pre, which splits
 * pre-release text at dots and compares the pieces in turn.
 */
#include "semver.hpp"

#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

namespace vellomar::shell {

namespace {

// Rejects empty text and a leading zero: "0" passes, "07" fails. from_chars also fails past the
// uint64 range or on a sign, and a trailing character leaves end short of the text's end.
bool parse_number(std::string_view part, std::uint64_t& out) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc{} && end == part.data() + part.size();
}

bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    // Looping while start <= size makes a trailing dot yield an empty last identifier, so "rc."
    // and "rc..1" fail, just as "" does.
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

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    if (text.empty()) return parts;
    for (;;) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text = text.substr(dot + 1);
    }
}

// Only an identifier made wholly of digits is numeric. "rc1" is a word, and so are digits beyond
// the uint64 range.
std::optional<std::uint64_t> numeric(std::string_view id) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (ec != std::errc{} || end != id.data() + id.size()) return std::nullopt;
    return n;
}

int compare_pre(std::string_view a, std::string_view b) {
    // An empty pre-release is a release, which ranks above any pre-release: "" against "rc" gives
    // 1.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    const auto pa = split_dots(a), pb = split_dots(b);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        const auto na = numeric(pa[i]), nb = numeric(pb[i]);
        if (na && nb) {
            if (*na != *nb) return *na < *nb ? -1 : 1;
        } else if (na || nb) {
            return na ? -1 : 1;
        } else if (const int c = pa[i].compare(pb[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    // When every shared identifier is equal, the longer list ranks higher, so "alpha" < "alpha.1".
    if (pa.size() == pb.size()) return 0;
    return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace

// Cutting at '+' first keeps a hyphen in build metadata out of the pre-release. "1.0.0+b-5" has no
// pre-release, while "1.0.0-rc-1" has pre-release "rc-1".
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

int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return compare_pre(a.pre, b.pre);
}

}  // namespace vellomar::shell
