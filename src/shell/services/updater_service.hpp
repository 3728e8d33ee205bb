#pragma once
// The updater service "updater", set up from the configuration's "updater"
// settings ({endpoints, pubkey, windows.installMode}; a test build may add
// caFile, the only certificate authority it then trusts). Initialising
// refuses any endpoint that is not https and a key that is not a minisign key.
//
//   updater.check {}                 -> null | {version, currentVersion, notes}
//       The endpoints in order; the next one when one fails or answers
//       something that is not a manifest. Only a strictly newer version.
//   updater.download_and_install {version}
//       The update the last check found: download (events "updater://download"
//       {event: "Started", data: {contentLength}} | {event: "Progress", data:
//       {chunkLength}} | {event: "Finished", data: {}}), verify its signature,
//       install it into the installed layout beside the running version.
//       Answers null once it is there; the page then asks for a restart,
//       which starts it and makes it current once it is up (relaunch.hpp).
//
// Both refuse in a copy that the system or a store owns (is_store_install).
//
// All network and disk work runs on the blocking pool.

#include "shell/service.hpp"

namespace vellomar::shell {

const ServiceTable& updater_table();
ServicePtr make_updater_service();
// The same for a copy whose running executable is `executable` (tests).
ServicePtr make_updater_service_for(std::string executable);

// The initialisation check on its own: the endpoints, or why they are refused.
Result<std::vector<std::string>> updater_endpoints(const Json& settings);

inline constexpr std::string_view updater_download_event = "updater://download";

}  // namespace vellomar::shell
