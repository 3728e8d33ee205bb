#pragma once
// The "process" service: restart the application.

#include "shell/service.hpp"

namespace vellomar::shell {

const ServiceTable& process_table();
ServicePtr make_process_service();

// Starts the executable again with the same arguments and ends this process;
// returns only with the reason it could not.
Result<void> restart();

}  // namespace vellomar::shell
