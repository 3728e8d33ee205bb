#pragma once
// The "process" service: restart the application.

#include "shell/service.hpp"

namespace vellomar::shell {

const ServiceTable& process_table();
ServicePtr make_process_service();

// Starts the executable again with the same arguments and ends this process;
// returns only with the reason it could not. (An installed update is started
// by the service's restart instead, on trial: relaunch.hpp.)
Result<void> restart();

}  // namespace vellomar::shell
