#include "page_script.hpp"

namespace vellomar::shell {

std::string core_page_script(const std::string& key) {
    std::string s = R"JS((() => {
  if (location.protocol !== "app:" || location.host !== "localhost" || window.__VELLOMAR__) return;
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers.vellomar;
  const listeners = new Map();
  // Whole-file bytes served next to the page by the shell's web-process
  // extension; taken off the window for the shell alone.
  const fileBytes = window.__vellomarFileBytes;
  delete window.__vellomarFileBytes;
  const noFileBytes = "files cannot be read or written: the shell's web-process extension did not load";
  const settle = (resolve, reject, wrap) => (error, value) =>
    error === null ? resolve(wrap(value)) : reject(new Error(error));
  const api = {
    invoke(name, args) {
      return handler.postMessage({ key, name: String(name), args: args ?? {} });
    },
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event)?.delete(fn);
    },
    dispatch(event, payload) {
      for (const fn of [...(listeners.get(event) ?? [])]) {
        try { fn(payload, event); } catch (e) { console.error(e); }
      }
    },
    readFile(path) {
      if (!fileBytes) return Promise.reject(new Error(noFileBytes));
      return new Promise((resolve, reject) =>
        fileBytes.read(key, path, settle(resolve, reject, (bytes) => bytes)));
    },
    writeFile(path, bytes) {
      if (!fileBytes) return Promise.reject(new Error(noFileBytes));
      return new Promise((resolve, reject) => fileBytes.write(key, path, bytes, settle(resolve, reject, () => undefined)));
    },
    nativeFileBytes: !!fileBytes,
  };
  Object.defineProperty(window, "__VELLOMAR__", { value: Object.freeze(api) });
})();)JS";
    s.replace(s.find("@KEY@"), 5, key);
    return s;
}

}  // namespace vellomar::shell
