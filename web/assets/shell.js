// The page's side of the native shell. Import what you need:
//
//   invoke(name, args) -> Promise<value>
//       One call: a program command ("file_size", "is_store_install",
//       "compress_pdf") or a service operation ("<service>.<operation>", e.g.
//       "dialog.open"). Resolves with the answer as a JSON value; rejects with
//       an Error whose message is the shell's or the command's error text.
//   listen(event, handler) -> Promise<unlisten>
//       Calls handler(payload, event) for every event the shell emits under
//       that name (payload: the parsed JSON value); the returned function
//       stops it. Drag and drop: "drag-enter" {paths, position}, "drag-over"
//       {position}, "drag-drop" {paths, position}, "drag-leave" {}.
//   readFile(path, { signal }) -> Promise<Uint8Array>
//       The whole file. With `signal` (an AbortSignal) the read stops when it
//       aborts: what was read is let go and the promise rejects at once.
//   releaseFileBytes(bytes) -> boolean
//       Gives the memory of an array readFile answered back to the system at
//       once, rather than when the collector frees it: for bytes nothing will
//       read again, since they read as zeros from then on. False (and nothing
//       done) for anything else, and outside the shell.
//   writeFile(path, bytes) -> Promise<void>   whole file, replaced atomically
//       The bytes are copied in slices across turns of the page's thread:
//       they must not change, be detached or resized before it settles (a
//       detached or resized buffer fails the write and leaves the file).
//   getVersion() -> Promise<string>           the application's version
//
// Whole-file bytes never travel as JSON: the shell reads and writes them next
// to the page, in the web process. Outside the shell (no window.__VELLOMAR__, e.g. under Vitest)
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

export async function readFile(path, { signal } = {}) {
  return shell().readFile(path, signal ? { signal } : undefined);
}

export function releaseFileBytes(bytes) {
  return globalThis.window?.__VELLOMAR__?.releaseFileBytes?.(bytes) === true;
}

export async function writeFile(path, bytes) {
  await shell().writeFile(path, bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
}

export async function getVersion() {
  return invoke("app.version");
}

// ---------------------------------------------------------------------------
// Platform services: file dialogs, revealing files, restarting, drag-and-drop.
//
//   openDialog({ multiple, directory, filters, title, defaultPath })
//       -> Promise<null | string | string[]>
//       Native open dialog. filters: [{ name: "PDF", extensions: ["pdf"] }]
//       (extensions without the dot, matched in any letter case). With
//       `directory` a folder is chosen. Cancel answers null; `multiple` answers
//       a list. `defaultPath`: a folder to start in.
//   saveDialog({ defaultPath, filters, title }) -> Promise<null | string>
//       Native save dialog proposing `defaultPath` (a bare file name, or a
//       path). Cancel answers null.
//   revealItemInDir(pathOrPaths) -> Promise<void>
//       Shows the files selected in the file manager; each path must exist.
//   restart() -> Promise<never>    starts the application anew; this one ends
//   onDragDrop(handler) -> Promise<unlisten>
//       handler({ type, paths, position }) for files dragged onto the window
//       from other applications: type "enter" (paths, position), "over"
//       (position), "drop" (paths, position), "leave". Paths are full local
//       paths; position is { x, y } in CSS pixels of the window.

export async function openDialog({ multiple = false, directory = false, filters = [], title, defaultPath } = {}) {
  return invoke("dialog.open", { multiple, directory, filters, title, defaultPath });
}

export async function saveDialog({ defaultPath, filters = [], title } = {}) {
  return invoke("dialog.save", { defaultPath, filters, title });
}

export async function revealItemInDir(pathOrPaths) {
  const paths = Array.isArray(pathOrPaths) ? pathOrPaths : [pathOrPaths];
  await invoke("opener.reveal_item_in_dir", { paths });
}

export async function restart() {
  return invoke("process.restart");
}

const dragEvents = { "drag-enter": "enter", "drag-over": "over", "drag-drop": "drop", "drag-leave": "leave" };

export async function onDragDrop(handler) {
  const stops = await Promise.all(
    Object.entries(dragEvents).map(([event, type]) =>
      listen(event, (payload) => handler({ type, ...payload })),
    ),
  );
  return () => stops.forEach((stop) => stop());
}
