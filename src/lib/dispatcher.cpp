/*
 * Implements the program's page commands and the table that dispatch_command searches by exact
 * name. file_size and is_store_install answer on the calling thread, while compress_pdf hands the
 * call over to the compress task.
 */
#include "dispatcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/file_io.hpp"
#include "compress/compress.hpp"
#include "compress_task.hpp"

namespace vellomar::host {

namespace {

// Reads the target of /proc/self/exe, which exists on Linux. A failed or empty read is refused,
// and so is a result that fills buf, since it may be truncated.
bool current_exe_path(std::string& out) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
    out.assign(buf, static_cast<std::size_t>(n));
    return true;
}

void is_store_install(shell::CommandCall&& call) {
    std::string exe;
    // Any failure to find the executable's path answers false.
    const bool store = current_exe_path(exe) && is_store_install_path(exe);
    call.resolver.resolve_json(store ? "true" : "false");
}

}  // namespace

void file_size(shell::CommandCall&& call) {
    auto path = shell::command_arg_string(call, "path");
    if (!path) return call.resolver.reject(path.error());
    struct stat st {};
    const bool found = ::stat(path->c_str(), &st) == 0;
    // errno is saved at once, before later calls can change it.
    const int error = errno;
    if (!found) return call.resolver.reject(io_error_text(error));
    // stat follows links, so this is the size of the link's target.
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
