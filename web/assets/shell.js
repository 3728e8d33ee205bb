// The page's side of the native shell. Import what you need:
//
//   invoke(name, args) -> Promise<value>
//       One call: a program command ("file_size", "is_store_install",
//       "compress_pdf") or a service operation ("<service>.<operation>", e.g.
//       "dialog.open"). Resolves with the answer as a JSON value; rejects with
//       an Error whose message is the shell's or the command's error text.
//   listen(event, handler) -> Promise<unlisten>
//       Calls handler({ event, payload }) for every event the shell emits
//       under that name; the returned function stops it.
//   readFile(path) -> Promise<Uint8Array>     whole file
//   writeFile(path, bytes) -> Promise<void>   whole file, replaced atomically
//   getVersion() -> Promise<string>           the application's version
//
// Whole-file bytes travel as the body of a request to the application origin,
// not as JSON. Outside the shell (no window.__VELLOMAR__, e.g. under Vitest)
// every call rejects with "not running inside the Vellomar shell".

function shell() {
  const api = globalThis.window?.__VELLOMAR__;
  if (!api) throw new Error("not running inside the Vellomar shell");
  return api;
}

export async function invoke(name, args = {}) {
  return shell().invoke(name, args);
}

export async function listen(event, handler) {
  return shell().listen(event, handler);
}

async function bytesCall(name, args, body) {
  const response = await fetch(shell().bytesUrl(name, args), {
    method: body ? "POST" : "GET",
    body,
    cache: "no-store",
  });
  if (!response.ok) throw new Error(await response.text());
  return response;
}

export async function readFile(path) {
  const response = await bytesCall("fs.read_file", { path });
  return new Uint8Array(await response.arrayBuffer());
}

export async function writeFile(path, bytes) {
  await bytesCall("fs.write_file", { path }, bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
}

export async function getVersion() {
  return invoke("app.version");
}
