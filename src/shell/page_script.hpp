#pragma once
// The shell's own script, injected at document start into the top frame of
// pages served by the application origin only (so no other page learns the
// key). It defines `window.__VELLOMAR__`, which web/assets/shell.js wraps:
//   invoke(name, args) -> Promise   one page call, carrying this start's key,
//                                   through the web-process extension
//   listen(event, handler) -> unlisten; handler(payload, event)
//   dispatch(event, payload)        called by the shell to deliver an event
//   readFile(path) -> Promise<Uint8Array>, writeFile(path, bytes) -> Promise
//                                   whole files, served in the web process

#include <string>

namespace vellomar::shell {

std::string core_page_script(const std::string& key);

}  // namespace vellomar::shell
