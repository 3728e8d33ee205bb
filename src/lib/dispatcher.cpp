#include "dispatcher.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/file_io.hpp"
#include "compress/compress.hpp"
#include "compress_task.hpp"

namespace vellomar::host {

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

bool current_exe_path(std::string& out) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
    out.assign(buf, static_cast<std::size_t>(n));
    return true;
}

void is_store_install(shell::CommandCall&& call) {
    std::string exe;
    const bool store = current_exe_path(exe) && is_store_install_path(exe);
    call.resolver.resolve_json(store ? "true" : "false");
}

}  // namespace

bool is_store_install_path(std::string_view exe_path) {
    const std::string path = lossy_text(exe_path);
    if (lowercase_text(path).find("\\windowsapps\\") != std::string::npos) return true;
    for (std::string_view owned : {"/usr/", "/snap/", "/var/lib/snapd/snap/", "/app/", "/var/lib/flatpak/"})
        if (path.starts_with(owned)) return true;
    return path.find("/.local/share/flatpak/") != std::string::npos;
}

void file_size(shell::CommandCall&& call) {
    auto path = shell::command_arg_string(call, "path");
    if (!path) return call.resolver.reject(path.error());
    struct stat st {};
    const bool found = ::stat(path->c_str(), &st) == 0;
    const int error = errno;
    if (!found) return call.resolver.reject(io_error_text(error));
    call.resolver.resolve_json(std::to_string(static_cast<std::uint64_t>(st.st_size)));
}

namespace {

void compress_pdf(shell::CommandCall&& call) {
    spawn_compress_pdf_task(std::move(call), compress::compress_pdf_file);
}

constexpr Command commands[] = {
    {"file_size", file_size},
    {"compress_pdf", compress_pdf},
    {"is_store_install", is_store_install},
};

}  // namespace

std::span<const Command> command_table() {
    return commands;
}

bool dispatch_command(shell::CommandCall&& call) {
    // Names are compared whole, byte for byte, case-sensitive.
    for (const Command& command : commands) {
        if (command.name != call.name) continue;
        command.run(std::move(call));
        return true;
    }
    return false;
}

}  // namespace vellomar::host
