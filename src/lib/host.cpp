#include "host.hpp"

#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "common/file_io.hpp"
#include "config/build_app_context.hpp"
#include "config/embedded_assets.hpp"
#include "dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "shell/services/dialog_service.hpp"
#include "shell/services/fs_service.hpp"
#include "shell/services/opener_service.hpp"
#include "shell/services/process_service.hpp"
#include "shell/services/updater_service.hpp"
#include "shell/updater/relaunch.hpp"

namespace vellomar::host {

namespace {

// Shared by `run` and the context thread, one reference each.
struct JoinSlot {
    std::optional<shell::AppContext> context;
};

struct ContextJob {
    const shell::AssetTable* assets;
    std::shared_ptr<JoinSlot> slot;
};

void build_app_context_entry(shell::AppContext& out, const shell::AssetTable& assets) {
    config::build_app_context(out, assets);
}

void* run_context_thread(void* raw) {
    std::unique_ptr<ContextJob> job(static_cast<ContextJob*>(raw));
    pthread_setname_np(pthread_self(), context_thread_name);
    shell::AppContext context;
    build_app_context_entry(context, *job->assets);
    job->slot->context = std::move(context);
    return nullptr;  // the job, and its reference to the slot, are released here
}

}  // namespace

shell::AppContext build_context_on_thread(const shell::AssetTable& assets, std::size_t stack_size) {
    auto slot = std::make_shared<JoinSlot>();
    auto* job = new ContextJob{&assets, slot};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    int error = pthread_attr_setstacksize(&attr, stack_size);
    if (error == 0) error = pthread_create(&thread, &attr, run_context_thread, job);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        delete job;  // the unrun job goes first
        // Out of memory for the stack, or a limit on processes or threads
        // (ulimit, a cgroup): this system cannot run us now, nothing is broken.
        shell::cannot_run("unable to create thread with 8MiB stack: " + io_error_text(error));
    }
    if (int joined = pthread_join(thread, nullptr); joined != 0)
        shell::fatal("failed to join the context thread: " + io_error_text(joined));
    if (!slot->context) shell::fatal("the context thread ended without a context");
    return std::move(*slot->context);
}

void exit_process(int code) {
    std::exit(code);
}

std::vector<shell::ServicePtr> platform_services() {
    std::vector<shell::ServicePtr> services;
    services.push_back(shell::make_process_service());
    services.push_back(shell::make_updater_service());
    services.push_back(shell::make_fs_service());
    services.push_back(shell::make_dialog_service());
    services.push_back(shell::make_opener_service());
    return services;
}

void run() {
    auto made = shell::new_app_builder();
    if (!made) shell::cannot_run(made.error());
    shell::AppBuilder builder = std::move(made).value();
    for (auto& service : platform_services()) shell::register_service(builder, std::move(service));
    shell::set_command_handler(builder, dispatch_command);

    shell::AppContext context = build_context_on_thread(config::embedded_asset_table(), context_thread_stack);

    auto app = shell::build_app(std::move(builder), std::move(context));
    // No display, and whatever else the system or the build's settings can
    // refuse: a message and status 1, before any window or file is made.
    if (!app) shell::cannot_run("running the application failed: " + app.error());
    shell::run_app(**app);
    shell::updater::finish_ways_back();
    exit_process(0);
}

}  // namespace vellomar::host
