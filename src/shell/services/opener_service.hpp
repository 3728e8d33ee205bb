#pragma once
// The "opener" service: open a link with the system's handler, within the
// link scope the service is given, and reveal files in the file manager. Its
// page script sends clicks on links that leave the page to the system handler.

#include "shell/service.hpp"

namespace vellomar::shell {

const ServiceTable& opener_table();
ServicePtr make_opener_service();

}  // namespace vellomar::shell
