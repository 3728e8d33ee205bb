#pragma once
// Which requests the page may make: files never leave the machine, so the web
// process refuses every request that is not to the application origin or a
// data: or blob: URL of the page itself (fetch, images, scripts, beacons,
// media, WebSockets). This is the shell's own rule; the page gets no content
// security policy.

#include <string_view>

namespace vellomar::shell {

bool page_may_request(std::string_view uri);

}  // namespace vellomar::shell
