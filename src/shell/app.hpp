#pragma once
// The application shell: a builder collects the platform services and the
// command handler, `build_app` turns it and the compiled-in context into the
// application (web context, services initialised, bridge ready), and
// `run_app` creates the configured window and runs the main loop.

#include <memory>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "command.hpp"
#include "common/result.hpp"
#include "service.hpp"

namespace vellomar::shell {

struct AppBuilder {
    std::string key;  // made anew at every start; the page script sends it with every call
    std::vector<ServicePtr> services;
    CommandHandler command_handler;  // the default accepts no command
};

// Fails only when the system gives no random source for the key.
Result<AppBuilder> new_app_builder();
void register_service(AppBuilder& builder, ServicePtr service);
void set_command_handler(AppBuilder& builder, CommandHandler handler);

class App;
using AppPtr = std::shared_ptr<App>;

// Must run on the process's main thread, with the embedded assets (a bug
// otherwise, and fatal). Fails when the application cannot run here: no
// display, a service that refuses the settings it was built with, no local
// socket for the page's connections.
Result<AppPtr> build_app(AppBuilder builder, AppContext context);

// Runs the main loop until the last window is closed.
void run_app(App& app);

// Implemented once per executable: whether WebDriver may drive this build.
bool automation_allowed();

}  // namespace vellomar::shell
