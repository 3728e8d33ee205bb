#pragma once
// The "process" service: restart the application.

#include "shell/service.hpp"

namespace vellomar::shell {

ServicePtr make_process_service();

}  // namespace vellomar::shell
