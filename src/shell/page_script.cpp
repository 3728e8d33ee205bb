#include "page_script.hpp"

namespace vellomar::shell {

std::string core_page_script(const std::string& key) {
    std::string s = R"JS((() => {
  if (location.protocol !== "app:" || location.host !== "localhost" || window.__VELLOMAR__) return;
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers.vellomar;
  const listeners = new Map();
  // Whole-file bytes served next to the page by the shell's web-process
  // extension, when it is there; taken off the window for the shell alone.
  const fileBytes = window.__vellomarFileBytes;
  delete window.__vellomarFileBytes;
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
    bytesUrl(name, args) {
      return "/__vellomar/bytes/" + encodeURIComponent(name) + "?key=" + key +
        "&args=" + encodeURIComponent(JSON.stringify(args ?? {}));
    },
    // Streams into one buffer of the announced length: for large files about
    // twice as fast as arrayBuffer(), which grows its buffer chunk by chunk.
    async callBytes(name, args, body) {
      const response = await fetch(api.bytesUrl(name, args),
        { method: body ? "POST" : "GET", body, cache: "no-store" });
      if (!response.ok) throw new Error(await response.text());
      const length = Number(response.headers.get("Content-Length"));
      if (!response.body || !Number.isSafeInteger(length)) return new Uint8Array(await response.arrayBuffer());
      const out = new Uint8Array(length);
      const reader = response.body.getReader();
      let filled = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (filled + value.length > length) throw new Error("answer of " + name + " longer than announced");
        out.set(value, filled);
        filled += value.length;
      }
      if (filled !== length) throw new Error("answer of " + name + " cut short");
      return out;
    },
    readFile(path) {
      if (!fileBytes) return api.callBytes("fs.read_file", { path });
      return new Promise((resolve, reject) =>
        fileBytes.read(key, path, settle(resolve, reject, (bytes) => bytes)));
    },
    writeFile(path, bytes) {
      if (!fileBytes) return api.callBytes("fs.write_file", { path }, bytes).then(() => undefined);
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
