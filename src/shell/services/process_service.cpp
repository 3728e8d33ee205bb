#include "shell/services/process_service.hpp"

#include <glib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/updater/relaunch.hpp"

namespace vellomar::shell {

namespace {

// The running executable. After an update has replaced the file the link
// reads "<path> (deleted)"; the new file at that path is the one to run.
Result<std::string> own_executable() {
    GError* error = nullptr;
    gchar* target = g_file_read_link("/proc/self/exe", &error);
    if (target == nullptr) {
        std::string text = error->message;
        g_clear_error(&error);
        return make_error(std::move(text));
    }
    std::string path = target;
    g_free(target);
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted) && !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

Result<std::vector<std::string>> own_arguments() {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, &error)) {
        std::string text = error->message;
        g_clear_error(&error);
        return make_error(std::move(text));
    }
    std::vector<std::string> arguments;
    std::string_view rest(contents, length);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        arguments.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    g_free(contents);
    return arguments;
}

}  // namespace

Result<void> restart() {
    auto executable = own_executable();
    if (!executable) return std::move(executable).take_error();
    auto arguments = own_arguments();
    if (!arguments) return std::move(arguments).take_error();
    if (arguments->empty()) arguments->push_back(*executable);
    auto started = updater::start_program(*executable, *arguments);
    if (!started) return make_error("unable to restart: " + started.error());
    std::exit(0);
}

namespace {

class ProcessService final : public Service {
public:
    const ServiceTable& table() const override { return process_table(); }

    Result<void> initialise(const ServiceHost&) override { return {}; }

    // Without an installed update: the same executable again, and this
    // process ends. With one: the new version on trial, while this window
    // stays until it has started (relaunch.hpp); this process then ends, or
    // the page gets why it did not start. Called on the main thread, which
    // lives as long as the process: the new version's parent-death signal
    // is tied to the thread that starts it.
    void restart(const OperationCall&, Resolver& resolver) {
        if (restarting_) return resolver.reject("the application is restarting already");
        auto update = updater::take_installed_update();
        if (!update) return resolver.reject(shell::restart().error());
        auto executable = own_executable();
        auto running = executable ? updater::layout_containing(*executable)
                                  : Result<updater::InstalledLayout>(std::move(executable).take_error());
        auto arguments = own_arguments();
        if (!running || !arguments) {
            updater::keep_installed_update(std::move(*update));
            return resolver.reject("unable to restart: " + (running ? arguments.error() : running.error()));
        }
        if (arguments->empty()) arguments->push_back(update->dir + "/" + running->executable);
        restarting_ = true;
        updater::start_installed_update(*running, std::move(*update), *arguments,
                                        [this, resolver](Result<void> started) mutable {
                                            if (started) std::exit(0);
                                            restarting_ = false;
                                            resolver.reject("unable to restart: " + started.error());
                                        });
    }

private:
    bool restarting_ = false;  // on the main thread only
};

// Ending the process is not offered: the page has no use for it.
constexpr Operation operations[] = {
    {"restart", call_method<&ProcessService::restart>, true},
};

}  // namespace

const ServiceTable& process_table() {
    static const ServiceTable table{"process", operations};
    return table;
}

ServicePtr make_process_service() {
    return std::make_unique<ProcessService>();
}

}  // namespace vellomar::shell
