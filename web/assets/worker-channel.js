// The page's one background worker, for work that would hold the page's
// thread for seconds: parsing and saving PDFs with pdf-lib, decoding photos.
// It is started from the application's own main script (the front end ships
// one script, and the worker runs that same script, which sees it is a
// worker and only answers requests). Modules register their operations when
// they load, so the page and the worker know the same table. Requests and
// answers are plain data, Blobs and byte arrays. The page renderers
// (web/kit/page-render-pool.js) are more workers of the same script, each
// reached through a channel of its own.

const operations = new Map();

// `table`: operation name → async function (args) → answer.
export function registerOperations(table) {
  for (const [name, run] of Object.entries(table)) operations.set(name, run);
}

// One request { id, op, args } to its answer { id, value } or { id, error }.
export async function answerRequest({ id, op, args }) {
  try {
    const run = operations.get(op);
    if (!run) throw new Error(`unknown request ${op}`);
    return { id, value: await run(args) };
  } catch (error) {
    return { id, error: String(error?.message ?? error) };
  }
}

// What the worker keeps between requests (a document being made or taken
// apart), under a handle the page holds, until the page closes it.
export function handleTable() {
  const held = new Map();
  let next = 1;
  return {
    open(value) {
      const handle = next;
      next += 1;
      held.set(handle, value);
      return handle;
    },
    get(handle) {
      if (!held.has(handle)) throw new Error("the document is no longer open");
      return held.get(handle);
    },
    close(handle) {
      held.delete(handle);
    },
  };
}

export const isWorker = typeof document === "undefined" && typeof globalThis.WorkerGlobalScope === "function";

// What this worker has asked the page (askPage) and not yet had answered.
const asked = new Map();
let nextAsk = 1;

// The bytes in an answer, handed over rather than copied.
const transferOf = (value) => (value instanceof Uint8Array ? [value.buffer] : []);

// Byte arrays the page sends in pieces (sendRequest), by key, until the
// request that names them arrives; messages keep their order, so every
// piece is in by then.
const arriving = new Map();

function takeArrivedBytes(args) {
  return args.map((arg) => {
    if (arg === null || typeof arg !== "object" || !("arrivedBytes" in arg)) return arg;
    const bytes = arriving.get(arg.arrivedBytes);
    arriving.delete(arg.arrivedBytes);
    return bytes;
  });
}

// The worker's side: one answer per request, in any order; bytes answered
// are handed over, not copied. The page's answers to askPage come here too.
// `scope`: the worker's global scope (a stand-in for it in tests).
export function serveRequests(scope = globalThis) {
  scope.addEventListener("message", async ({ data }) => {
    if ("bytesOpen" in data) {
      arriving.set(data.bytesOpen, new Uint8Array(data.length));
      return;
    }
    if ("bytesPiece" in data) {
      arriving.get(data.bytesPiece)?.set(data.piece, data.offset);
      return;
    }
    if (Array.isArray(data.args)) data.args = takeArrivedBytes(data.args);
    if ("answer" in data) {
      const ask = asked.get(data.answer);
      asked.delete(data.answer);
      if ("error" in data) ask?.reject(new Error(data.error));
      else ask?.resolve(data.value);
      return;
    }
    const answer = await answerRequest(data);
    scope.postMessage(answer, transferOf(answer.value));
  });
}

// From inside a worker: asks the page that started it for `op` (the page
// answers through the `answerAsk` it gave connectWorker).
export function askPage(op, args) {
  return new Promise((resolve, reject) => {
    const id = nextAsk;
    nextAsk += 1;
    asked.set(id, { resolve, reject });
    globalThis.postMessage({ ask: id, op, args });
  });
}

// A new worker running this same script; it answers requests (serveRequests).
export function startWorker() {
  return new Worker(import.meta.url, { type: "module" });
}

// Requests to one worker and their answers. A worker that fails fails what
// it holds, each with `workerFailed` set, and `onFailure` is told. What the
// worker asks the page (askPage) is answered by `answerAsk(op, args)`, bytes
// handed over. `end()` ends the worker; once it is ended or has failed, no
// further piece of bytes on their way to it is cut (their requests reject),
// so the page's bytes are no longer read for it.
export function connectWorker(worker, name, onFailure = () => {}, answerAsk = null) {
  let nextId = 1;
  let ended = false;
  const pending = new Map();
  worker.addEventListener("message", ({ data }) => {
    if ("ask" in data) {
      answerWorker(worker, data, answerAsk);
      return;
    }
    const request = pending.get(data.id);
    if (!request) return;
    pending.delete(data.id);
    if ("error" in data) request.reject(new Error(data.error));
    else request.resolve(data.value);
  });
  worker.addEventListener("error", (event) => {
    console.error(`${name} failed:`, event.message ?? event);
    ended = true;
    const failure = Object.assign(new Error(`${name} failed: ${event.message ?? ""}`), { workerFailed: true });
    for (const request of pending.values()) request.reject(failure);
    pending.clear();
    onFailure();
  });
  return {
    request(op, args, transfer = []) {
      return new Promise((resolve, reject) => {
        const id = nextId;
        nextId += 1;
        pending.set(id, { resolve, reject });
        sendRequest(worker, { id, op, args }, transfer, () => ended).catch((error) => {
          pending.delete(id);
          reject(error);
        });
      });
    },
    end() {
      ended = true;
      worker.terminate();
    },
  };
}

// The shell's byte arrays cannot be handed over (the engine keeps the
// buffers it gave out fixed), and copying a file of hundreds of megabytes
// into a message would hold the page's thread for seconds. Such an array
// goes in pieces instead, each copied and handed over in a turn of its own,
// so the window paints in between; the worker puts them together and the
// request names the whole. So does a large array the caller keeps (one not
// in `transfer`), which the message would otherwise clone whole. Small
// arrays are simply copied.
export const piecedBytesFrom = 16 << 20;
const pieceSize = 8 << 20;
let nextBytesKey = 1;

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

const isLargeBytes = (arg) => arg instanceof Uint8Array && arg.byteLength >= piecedBytesFrom;

const endedText = "the worker was ended before the bytes were sent";

async function sendRequest(worker, message, transfer, ended) {
  const kept = Array.isArray(message.args) && message.args.some((arg) => isLargeBytes(arg) && !transfer.includes(arg.buffer));
  if (!kept) {
    try {
      worker.postMessage(message, transfer);
      return;
    } catch {
      // Refused to hand over: sent as below.
    }
  }
  const args = [];
  for (const arg of message.args) {
    if (!isLargeBytes(arg)) {
      args.push(arg);
      continue;
    }
    const key = nextBytesKey;
    nextBytesKey += 1;
    worker.postMessage({ bytesOpen: key, length: arg.byteLength });
    for (let offset = 0; offset < arg.byteLength; offset += pieceSize) {
      await nextTurn();
      if (ended()) throw new Error(endedText);
      const piece = arg.slice(offset, offset + pieceSize);
      worker.postMessage({ bytesPiece: key, offset, piece }, [piece.buffer]);
    }
    args.push({ arrivedBytes: key });
  }
  if (ended()) throw new Error(endedText);
  worker.postMessage({ ...message, args });
}

async function answerWorker(worker, { ask, op, args }, answerAsk) {
  let answer;
  try {
    if (!answerAsk) throw new Error(`unknown request ${op}`);
    answer = { answer: ask, value: await answerAsk(op, args) };
  } catch (error) {
    answer = { answer: ask, error: String(error?.message ?? error) };
  }
  worker.postMessage(answer, transferOf(answer.value));
}

// The one background worker; after a failure the next request starts a new one.
let background = null;

function backgroundChannel() {
  background ??= connectWorker(startWorker(), "background worker", () => {
    background = null;
  });
  return background;
}

function request(op, args, transfer) {
  return backgroundChannel().request(op, args, transfer);
}

// Starts the background worker ahead of its first request: loading the
// script takes a worker a fifth of a second, which a tool about to open a
// file need not wait for.
export function prepareBackgroundWorker() {
  if (typeof Worker !== "undefined" && !isWorker) backgroundChannel();
}

// Runs `op` off the page's thread where there is a worker (not under Node);
// in the worker itself, where one operation may call on another, in place.
// The buffers in `transfer` may be handed over: the caller must not use them
// afterwards.
export async function runInBackground(op, args, transfer = []) {
  if (typeof Worker === "undefined" || isWorker) {
    const answer = await answerRequest({ id: 0, op, args });
    if ("error" in answer) throw new Error(answer.error);
    return answer.value;
  }
  return request(op, args, transfer);
}
