#include "page_script.hpp"

namespace vellomar::shell {

std::string core_page_script(const std::string& key) {
    std::string s = R"JS((() => {
  if (location.protocol !== "app:" || location.host !== "localhost" || window.__VELLOMAR__) return;
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers.vellomar;
  const listeners = new Map();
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
    bytesUrl(name, args) {
      return "/__vellomar/bytes/" + encodeURIComponent(name) + "?key=" + key +
        "&args=" + encodeURIComponent(JSON.stringify(args ?? {}));
    },
  };
  Object.defineProperty(window, "__VELLOMAR__", { value: Object.freeze(api) });
})();)JS";
    s.replace(s.find("@KEY@"), 5, key);
    return s;
}

}  // namespace vellomar::shell
