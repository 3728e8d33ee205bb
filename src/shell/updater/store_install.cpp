/*
 * Tells from the path text alone whether a store or package manager owns the executable: the bytes
 * are first made valid UTF-8, then matched against fixed folder patterns.
 */
#include "store_install.hpp"

#include <glib.h>

#include <string>

namespace vellomar::shell::updater {

namespace {

std::string lossy_text(std::string_view bytes) {
    char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string lowercase_text(const std::string& text) {
    char* lower = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    std::string out(lower);
    g_free(lower);
    return out;
}

}  // namespace

bool is_store_install_path(std::string_view exe_path) {
    const std::string path = lossy_text(exe_path);
    // Only this Windows match ignores case, and the backslashes on both sides make the name a
    // whole folder; the Linux prefixes below match case exactly as written.
    if (lowercase_text(path).find("\\windowsapps\\") != std::string::npos) return true;
    for (std::string_view owned : {"/usr/", "/snap/", "/var/lib/snapd/snap/", "/app/", "/var/lib/flatpak/"})
        if (path.starts_with(owned)) return true;
    return path.find("/.local/share/flatpak/") != std::string::npos;
}

}  // namespace vellomar::shell::updater
