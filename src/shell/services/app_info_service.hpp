#pragma once
// The shell's core "app" service: the application's name, version and
// identifier from the configuration.

#include "shell/service.hpp"

namespace vellomar::shell {

const ServiceTable& app_info_table();
ServicePtr make_app_info_service();

}  // namespace vellomar::shell
