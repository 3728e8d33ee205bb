#pragma once
// The updater service "updater", set up from the configuration's "updater"
// settings ({endpoints, pubkey, windows.installMode}). Initialising refuses
// any endpoint that is not https. Checking, downloading and installing are
// not available in this Linux build yet: each operation answers so.
//
//   updater.check | updater.download | updater.install | updater.download_and_install

#include "service.hpp"

namespace vellomar::shell {

const ServiceTable& updater_table();
ServicePtr make_updater_service();

// The initialisation check on its own: the endpoints, or why they are refused.
Result<std::vector<std::string>> updater_endpoints(const Json& settings);

}  // namespace vellomar::shell
