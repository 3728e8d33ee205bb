/*
 * Resolves paths part by part, the way the kernel walks them. canonical_path queues the parts in a
 * deque, led by the working folder's parts when the path is relative. It then checks each part
 * with lstat, and on a link pushes the link's parts to the front so they are resolved before the
 * rest. fold_path only tidies the spelling and touches no disk.
 */
#include "paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "file_io.hpp"

namespace vellomar {

namespace {

// As the kernel counts them (MAXSYMLINKS).
constexpr int max_link_steps = 40;

// Empty parts are dropped and the rest go in front in their order: "a//b" before a queue of [c]
// gives [a, b, c].
void push_parts_front(std::deque<std::string>& parts, std::string_view path) {
    std::vector<std::string> split;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) split.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    parts.insert(parts.begin(), split.begin(), split.end());
}

// "/a/b" becomes "/a", "/a" becomes "", and "" stays "", so ".." at the root stays at the root.
void drop_last(std::string& resolved) {
    const auto slash = resolved.find_last_of('/');
    resolved.erase(slash == std::string::npos ? 0 : slash);
}

std::string read_link(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return {};
        // readlink does not terminate the text and cuts it silently; a result that fills the
        // buffer may be cut, so the buffer doubles until the result is shorter.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace

std::string fold_path(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        start = end + 1;
    }
    // "a/./b//" folds to "a/b", "./" to "." and "" to "/".
    if (out.empty()) return path.starts_with('/') || path.empty() ? "/" : ".";
    return path.starts_with('/') ? out : out.substr(1);
}

Result<std::string> canonical_path(std::string_view path) {
    std::deque<std::string> parts;
    push_parts_front(parts, path);
    if (!path.starts_with('/')) {
        std::string cwd(4096, '\0');
        // ERANGE means the buffer is too short, so it doubles; any other error ends the call.
        while (!::getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE) return make_error(io_error_text(errno));
            cwd.resize(cwd.size() * 2);
        }
        cwd.resize(std::char_traits<char>::length(cwd.c_str()));
        push_parts_front(parts, cwd);
    }
    // `resolved` never ends in "/", so joining with "/" never doubles one.
    std::string resolved;  // "" is the root
    int link_steps = 0;
    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            drop_last(resolved);
            continue;
        }
        std::string candidate = resolved + "/" + part;
        struct stat st {};
        // A part that is not there is kept as written; a later ".." may lead
        // back to parts that are, as mkdir -p would.
        if (::lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = std::move(candidate);
            continue;
        }
        // Each link followed counts; the 41st gives ELOOP.
        if (++link_steps > max_link_steps) return make_error(io_error_text(ELOOP));
        const std::string target = read_link(candidate);
        // A read error also gives an empty target.
        if (target.empty()) {  // gone meanwhile: as if it were not there
            resolved = std::move(candidate);
            continue;
        }
        // A relative target resolves against the link's folder, because `resolved` does not yet
        // hold the link's own name.
        if (target.starts_with('/')) resolved.clear();
        push_parts_front(parts, target);
    }
    return resolved.empty() ? std::string("/") : resolved;
}

}  // namespace vellomar
