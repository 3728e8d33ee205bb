#pragma once
// The shell's own script, injected at document start into the top frame of
// pages served by the application origin only (so no other page learns the
// key). It defines `window.__VELLOMAR__`, which web/assets/shell.js wraps:
//   invoke(name, args) -> Promise   one page call, carrying this start's key
//   listen(event, handler) -> unlisten; handler(payload, event)
//   dispatch(event, payload)        called by the shell to deliver an event
//   bytesUrl(name, args) -> string  the address of a whole-bytes call
//   callBytes(name, args, body?) -> Promise<Uint8Array>  a whole-bytes call

#include <string>

namespace vellomar::shell {

std::string core_page_script(const std::string& key);

}  // namespace vellomar::shell
