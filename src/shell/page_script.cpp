/*
 * Fills a JavaScript template with this start's key and the page-call depth limit, and returns it
 * as the shell's core page script. When it runs, the script does nothing outside the "app:"
 * protocol with host localhost, or when __VELLOMAR__ already exists. Otherwise it takes the
 * extension's call poster and file-bytes object off the window and deletes them there. It then
 * defines a frozen, non-writable __VELLOMAR__ whose invoke, readFile, releaseFileBytes and
 * writeFile pass the key to those two objects, and whose listen and dispatch share one map of
 * event listeners.
 */
#include "page_script.hpp"

#include "bridge.hpp"

namespace vellomar::shell {

// The key is pasted unescaped inside a JavaScript string literal, and again inside the JSON text
// that invoke builds. It must therefore hold no quote, backslash or line break.
std::string core_page_script(const std::string& key) {
    // A throw inside a PromiseOf executor becomes a rejection of the returned promise, not a
    // synchronous exception. This covers the depth refusal and a signal already aborted. A read
    // that gets no id gets no abort listener, so only its callback settles it.
    std::string s = R"JS((() => {
  if (location.protocol !== "app:" || location.host !== "localhost" || window.__VELLOMAR__) return;
  const key = "@KEY@";
  // Page calls go through the shell's web-process extension, which tells the
  // shell the frame of each; taken off the window for the shell alone. The
  // call's text is put together here, so no script of the page that replaces
  // JSON.stringify or a toJSON ever sees the key.
  const post = window.__vellomarPageCall;
  delete window.__vellomarPageCall;
  const stringify = JSON.stringify;
  const PromiseOf = Promise;
  const RangeErrorOf = RangeError;
  const noExtension = "the shell's web-process extension did not load";
  const tooDeep = "page call refused: its arguments are nested deeper than @DEPTH@ levels";
  const listeners = new Map();
  // Whole-file bytes served next to the page by the shell's web-process
  // extension; taken off the window for the shell alone.
  const fileBytes = window.__vellomarFileBytes;
  delete window.__vellomarFileBytes;
  const noFileBytes = "files cannot be read or written: " + noExtension;
  const readStopped = "the read was stopped";
  const cancelRead = fileBytes && fileBytes.cancel;
  const releaseBytes = fileBytes && fileBytes.release;
  const settle = (resolve, reject, wrap) => (error, value) =>
    error === null ? resolve(wrap(value)) : reject(new Error(error));
  const api = {
    invoke(name, args) {
      if (!post) return PromiseOf.reject(new Error(noExtension));
      return new PromiseOf((resolve, reject) => {
        let text;
        try {
          text = '{"key":"' + key + '","name":' + stringify(String(name)) + ',"args":' + stringify(args ?? {}) + "}";
        } catch (error) {
          // Writing out arguments nested deeper than the stack goes fails here.
          if (error instanceof RangeErrorOf) throw new Error(tooDeep);
          throw error;
        }
        post(text, settle(resolve, reject, (value) => value));
      });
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
    // With `signal`, an AbortSignal, the read stops when it aborts: the
    // shell lets go of what it has read, and the promise rejects at once.
    readFile(path, options) {
      if (!fileBytes) return PromiseOf.reject(new Error(noFileBytes));
      const signal = options?.signal;
      return new PromiseOf((resolve, reject) => {
        if (signal?.aborted) throw new Error(readStopped);
        let stop = null;
        const done = settle(resolve, reject, (bytes) => bytes);
        const id = fileBytes.read(key, path, (error, bytes) => {
          if (stop) signal.removeEventListener("abort", stop);
          done(error, bytes);
        });
        if (signal && id) {
          stop = () => {
            cancelRead(id);
            reject(new Error(readStopped));
          };
          signal.addEventListener("abort", stop, { once: true });
        }
      });
    },
    // Gives back at once the memory of an array readFile answered, which
    // no one will read again (it reads as zeros from then on), rather than
    // when the collector frees it; true when it did. Any other value is
    // refused.
    releaseFileBytes(bytes) {
      return !!fileBytes && releaseBytes(key, bytes) === true;
    },
    writeFile(path, bytes) {
      if (!fileBytes) return PromiseOf.reject(new Error(noFileBytes));
      return new PromiseOf((resolve, reject) => fileBytes.write(key, path, bytes, settle(resolve, reject, () => undefined)));
    },
    nativeFileBytes: !!fileBytes,
  };
  Object.defineProperty(window, "__VELLOMAR__", { value: Object.freeze(api) });
})();)JS";
    // Each placeholder occurs once in the template, so replacing the first match fills it; 5 and 7
    // are the lengths of "@KEY@" and "@DEPTH@".
    s.replace(s.find("@KEY@"), 5, key);
    // The limit is written in decimal into the message that invoke throws when JSON.stringify
    // raises a RangeError for arguments nested too deep.
    s.replace(s.find("@DEPTH@"), 7, std::to_string(max_call_depth));
    return s;
}

}  // namespace vellomar::shell
