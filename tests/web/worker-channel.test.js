import { describe, expect, test } from "vitest";
import { connectWorker, piecedBytesFrom, registerOperations, serveRequests } from "../../web/assets/worker-channel.js";

// A page and a worker in this thread. Like WebKit's, the page's side refuses
// to hand over the buffers it is told are the shell's (JavaScriptCore keeps a
// buffer its C API has touched where it is); every message is cloned as
// postMessage clones it, and arrives in order in a later task.
function workerPair() {
  const shellBuffers = new WeakSet();
  const log = [];
  const pageListeners = [];
  const workerListeners = [];
  const deliver = (listeners, message, transfer) => {
    const data = structuredClone(message, { transfer });
    setTimeout(() => listeners.forEach((listener) => listener({ data })), 0);
  };
  const worker = {
    ended: false,
    terminate() {
      this.ended = true;
    },
    addEventListener: (type, listener) => type === "message" && pageListeners.push(listener),
    postMessage(message, transfer = []) {
      if (transfer.some((buffer) => shellBuffers.has(buffer))) throw new TypeError("Cannot transfer an ArrayBuffer");
      if (worker.ended) return;
      log.push({ message, transferred: transfer.length });
      deliver(workerListeners, message, transfer);
    },
  };
  const scope = {
    addEventListener: (type, listener) => type === "message" && workerListeners.push(listener),
    postMessage: (message, transfer = []) => deliver(pageListeners, message, transfer),
  };
  serveRequests(scope);
  return { channel: connectWorker(worker, "test worker"), shellBuffers, log, worker };
}

function patterned(length, seed) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

// A digest that sees every byte at its place.
function digest(bytes) {
  let sum = 0;
  for (let i = 0; i < bytes.length; i += 1) sum = (sum + bytes[i] * ((i % 7) + 1)) % 1_000_003;
  return sum;
}

registerOperations({
  describeBytes: ([bytes, label]) => ({ label, length: bytes.length, sum: digest(bytes) }),
  describeNamed: ({ label, index }) => `${label} ${index}`,
});

const expected = (bytes, label) => ({ label, length: bytes.length, sum: digest(bytes) });

describe("byte arrays the page cannot hand over", () => {
  test("a large one arrives whole in handed-over pieces, the page's thread free between them", async () => {
    const { channel, shellBuffers, log } = workerPair();
    const bytes = patterned(piecedBytesFrom + 5 * 1024 * 1024 + 3, 7);
    shellBuffers.add(bytes.buffer);
    let turnsTaken = 0;
    const ticking = setInterval(() => (turnsTaken += 1), 0);
    const answer = await channel.request("describeBytes", [bytes, "scan"], [bytes.buffer]);
    clearInterval(ticking);
    expect(answer).toEqual(expected(bytes, "scan"));
    const pieces = log.filter(({ message }) => "bytesPiece" in message);
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.every(({ message, transferred }) => transferred === 1 && message.piece.length <= 8 << 20)).toBe(true);
    // The request itself carries no bytes, only the name of the whole.
    expect(log.at(-1).message.args[0]).toEqual({ arrivedBytes: expect.any(Number) });
    expect(turnsTaken).toBeGreaterThanOrEqual(pieces.length - 1);
    // The caller's bytes are left as they were.
    expect(bytes[12345]).toBe((12345 * 31 + 7) & 0xff);
  });

  test("two at once arrive each whole, and a small one is simply copied", async () => {
    const { channel, shellBuffers, log } = workerPair();
    const a = patterned(piecedBytesFrom + 1, 1);
    const b = patterned(piecedBytesFrom * 2, 2);
    const small = patterned(1000, 3);
    for (const bytes of [a, b, small]) shellBuffers.add(bytes.buffer);
    const answers = await Promise.all([
      channel.request("describeBytes", [a, "a"], [a.buffer]),
      channel.request("describeBytes", [b, "b"], [b.buffer]),
      channel.request("describeBytes", [small, "small"], [small.buffer]),
    ]);
    expect(answers).toEqual([expected(a, "a"), expected(b, "b"), expected(small, "small")]);
    const smallRequest = log.find(({ message }) => message.args?.[1] === "small");
    expect(smallRequest.message.args[0]).toBeInstanceOf(Uint8Array);
  });

  test("a large array the caller keeps goes in pieces too, never cloned whole, and stays the caller's", async () => {
    const { channel, log } = workerPair();
    const bytes = patterned(piecedBytesFrom * 2 + 17, 5);
    expect(await channel.request("describeBytes", [bytes, "kept"])).toEqual(expected(bytes, "kept"));
    const pieces = log.filter(({ message }) => "bytesPiece" in message);
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.every(({ message }) => message.piece.length <= 8 << 20)).toBe(true);
    expect(log.some(({ message }) => message.args?.some((arg) => arg instanceof Uint8Array))).toBe(false);
    expect(bytes.byteLength).toBe(piecedBytesFrom * 2 + 17);
  });

  test("a request whose arguments are named, not listed, goes in one message as it is", async () => {
    const { channel, log } = workerPair();
    expect(await channel.request("describeNamed", { label: "page", index: 3 })).toBe("page 3");
    expect(log).toHaveLength(1);
  });

  test("once the worker is ended no further piece is cut, and the request rejects", async () => {
    const { channel, shellBuffers, log, worker } = workerPair();
    const bytes = patterned(piecedBytesFrom * 4, 5);
    shellBuffers.add(bytes.buffer);
    const pieces = () => log.filter(({ message }) => "bytesPiece" in message).length;
    // Ended as soon as the first piece is on its way.
    const post = worker.postMessage.bind(worker);
    worker.postMessage = (message, transfer) => {
      post(message, transfer);
      if ("bytesPiece" in message && !worker.ended) channel.end();
    };
    const sending = channel.request("describeBytes", [bytes, "ended"], [bytes.buffer]);
    await expect(sending).rejects.toThrow(/ended/);
    expect(worker.ended).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(pieces()).toBe(1);
  });

  test("bytes the engine lets go are handed over in one message", async () => {
    const { channel, log } = workerPair();
    const bytes = patterned(piecedBytesFrom * 2, 4);
    const copy = bytes.slice();
    expect(await channel.request("describeBytes", [bytes, "moved"], [bytes.buffer])).toEqual(expected(copy, "moved"));
    expect(log).toHaveLength(1);
    expect(bytes.byteLength).toBe(0);
  });
});
