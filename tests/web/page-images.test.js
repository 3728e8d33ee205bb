import { afterAll, beforeEach, describe, expect, test, vi } from "vitest";

import { createPageDealer } from "../../web/kit/page-order.js";

vi.mock("pdfjs-dist", () => ({ getDocument: vi.fn() }));

// Page renderers that answer in this thread: `fake.serve(worker, op, args)`
// decides each answer; a worker made while `fake.failToStart` is set reports
// an error instead of answering.
const fake = { serve: null, failToStart: false, workers: [] };
class FakeWorker {
  constructor() {
    this.listeners = { message: [], error: [] };
    this.documents = new Set();
    this.broken = fake.failToStart;
    fake.workers.push(this);
  }
  addEventListener(type, listener) {
    this.listeners[type]?.push(listener);
  }
  // What the renderer asks the page (a range of the file), as askPage does.
  ask(op, args) {
    this.asks ??= new Map();
    const ask = (this.asks.size ? Math.max(...this.asks.keys()) : 0) + 1;
    return new Promise((resolve, reject) => {
      this.asks.set(ask, { resolve, reject });
      this.listeners.message.forEach((listener) => listener({ data: { ask, op, args } }));
    });
  }
  postMessage(message, transfer = []) {
    if ("answer" in message) {
      const pending = this.asks.get(message.answer);
      this.asks.delete(message.answer);
      if ("error" in message) pending.reject(new Error(message.error));
      else pending.resolve({ value: message.value, transfer });
      return;
    }
    const { id, op, args } = message;
    if (this.broken) {
      setTimeout(() => this.listeners.error.forEach((listener) => listener({ message: "cannot load the script" })), 0);
      return;
    }
    Promise.resolve()
      .then(() => fake.serve(this, op, args))
      .then(
        (value) => ({ id, value }),
        (error) => ({ id, error: error.message }),
      )
      .then((data) => this.listeners.message.forEach((listener) => listener({ data })));
  }
}
vi.stubGlobal("Worker", FakeWorker);
vi.stubGlobal("OffscreenCanvas", class {});
vi.stubGlobal("navigator", { hardwareConcurrency: 4 });
vi.spyOn(console, "error").mockImplementation(() => {});
afterAll(() => vi.unstubAllGlobals());

const { rendererCount, renderInWorkers } = await import("../../web/kit/page-render-pool.js");

// A document of `pages` pages whose page i takes `delay(i)` turns of the
// event loop after `gate(i)` lets it go; `failOn` fails that page. The log
// shows what every worker did.
function fakeRenderers(pages, { delay = () => 0, gate = () => null, failOn = -1 } = {}) {
  const log = { opened: [], started: [], closed: 0, opens: [], ranges: [], workers: new Set() };
  fake.serve = async (worker, op, args) => {
    if (op === "openPageDocument") {
      log.opens.push(args);
      log.workers.add(worker);
      // The renderer reads the file's trailer and a range in its middle.
      const { length } = args;
      for (const [begin, end] of [[Math.max(0, length - 2), length + 5], [Math.min(1, length - 1), Math.min(3, length)]]) {
        log.ranges.push({ begin, end, ...(await worker.ask("readRange", { source: args.source, begin, end })) });
      }
      const handle = log.opens.length;
      worker.documents.add(handle);
      log.opened.push(handle);
      return { handle, pageCount: pages };
    }
    if (op === "renderPageImage") {
      if (!worker.documents.has(args.handle)) throw new Error("the document is no longer open");
      log.started.push(args.index);
      await gate(args.index);
      for (let i = 0; i < delay(args.index); i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
      if (args.index === failOn) throw new Error(`page ${args.index} is damaged`);
      return { page: args.index, fit: args.fit, quality: args.quality };
    }
    if (op === "closePageDocument") {
      if (!worker.documents.delete(args.handle)) throw new Error("closed twice");
      log.closed += 1;
      return true;
    }
    throw new Error(`unknown request ${op}`);
  };
  return log;
}

beforeEach(() => {
  fake.failToStart = false;
});

describe("createPageDealer", () => {
  test("pages finished out of order are handed on in page order, each once", () => {
    const dealer = createPageDealer(4, 10);
    expect([dealer.take(), dealer.take(), dealer.take(), dealer.take(), dealer.take()]).toEqual([0, 1, 2, 3, null]);
    expect(dealer.finish(2, "c")).toEqual([]);
    expect(dealer.finish(1, "b")).toEqual([]);
    expect(dealer.finish(0, "a")).toEqual([
      [0, "a"],
      [1, "b"],
      [2, "c"],
    ]);
    expect(dealer.done).toBe(false);
    expect(dealer.finish(3, "d")).toEqual([[3, "d"]]);
    expect(dealer.done).toBe(true);
  });

  test("no page is taken more than `ahead` past the first one not handed on", () => {
    const dealer = createPageDealer(10, 3);
    expect([dealer.take(), dealer.take(), dealer.take()]).toEqual([0, 1, 2]);
    expect(dealer.take()).toBe(null);
    dealer.finish(1, "b");
    expect(dealer.take()).toBe(null);
    dealer.finish(0, "a");
    expect([dealer.take(), dealer.take(), dealer.take()]).toEqual([3, 4, null]);
    expect(dealer.exhausted).toBe(false);
  });

  test("a document of no pages is done at once", () => {
    const dealer = createPageDealer(0, 3);
    expect(dealer.take()).toBe(null);
    expect(dealer.done).toBe(true);
  });
});

describe("rendererCount", () => {
  // One core is left to the page; a file over 256 MiB gets two at most,
  // whatever the cores.
  const large = 256 * 1024 * 1024 + 1;
  test.each([
    [8, undefined, 4],
    [4, undefined, 3],
    [2, undefined, 1],
    [1, undefined, 1],
    [undefined, undefined, 1],
    [64, undefined, 4],
    [8, 256 * 1024 * 1024, 4],
    [8, large, 2],
    [64, large, 2],
    [4, large, 2],
    [2, large, 1],
    [undefined, large, 1],
  ])("%s cores, %s bytes: %i", (cores, length, expected) => expect(rendererCount(cores, length)).toBe(expected));
});

describe("renderInWorkers", () => {
  const options = (images, stillWanted = () => true) => ({
    fit: { height: 340 },
    quality: 0.8,
    stillWanted,
    onImage: (index, blob) => images.push([index, blob.page]),
  });

  test("pages that finish out of order arrive in page order; every renderer reads ranges of the one copy and closes its document", async () => {
    // Early pages are the slow ones, so later pages finish first.
    const log = fakeRenderers(7, { delay: (index) => 7 - index });
    const bytes = new Uint8Array([10, 11, 12, 13, 14, 15, 16, 17]);
    const images = [];
    await renderInWorkers(bytes, options(images));
    expect(images).toEqual([0, 1, 2, 3, 4, 5, 6].map((index) => [index, index]));
    expect(log.opened.length).toBe(3);
    for (const { length, initialData } of log.opens) {
      expect(length).toBe(8);
      expect(initialData).toEqual(bytes);
      expect(initialData.buffer).not.toBe(bytes.buffer);
    }
    // Each range is a copy of just that range (cut at the end of the file)
    // in a buffer of its own, handed over.
    expect(log.ranges.map(({ value }) => value.join()).sort()).toEqual([...Array(3).fill("11,12"), ...Array(3).fill("16,17")]);
    for (const { value, transfer } of log.ranges) {
      expect(value.buffer.byteLength).toBe(value.byteLength);
      expect(transfer).toEqual([value.buffer]);
    }
    expect(log.closed).toBe(3);
    // Once the images are in, the file is no longer served.
    const [renderer] = log.workers;
    await expect(renderer.ask("readRange", { source: log.opens[0].source, begin: 0, end: 1 })).rejects.toThrow("no longer open");
    // Every page drawn once.
    expect([...log.started].sort((a, b) => a - b)).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  test("a small file of several chunks goes to every renderer whole with its open", async () => {
    const log = fakeRenderers(2);
    const bytes = Uint8Array.from({ length: 200_000 }, (_, i) => i % 251);
    await renderInWorkers(bytes, options([]));
    expect(log.opens.length).toBe(3);
    for (const { length, initialData } of log.opens) {
      expect(length).toBe(bytes.byteLength);
      expect(initialData).toEqual(bytes);
      expect(initialData.buffer).not.toBe(bytes.buffer);
    }
  });

  test("a slow first page holds back how far the others run ahead", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const log = fakeRenderers(40, { gate: (index) => (index === 0 ? held : null) });
    const images = [];
    const running = renderInWorkers(new Uint8Array(1), options(images));
    // Long enough for every other page to be drawn, were they all dealt out.
    for (let i = 0; i < 100; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    expect(images).toEqual([]);
    // Three renderers, two pages each beyond page 0.
    expect(log.started.length).toBe(6);
    release();
    await running;
    expect(images.map(([index]) => index)).toEqual([...Array(40).keys()]);
  });

  test("no longer wanted: nothing more is handed on or started, and every renderer closes the document", async () => {
    const log = fakeRenderers(30, { delay: () => 2 });
    const images = [];
    let wanted = true;
    await renderInWorkers(new Uint8Array(1), {
      ...options(images, () => wanted),
      onImage: (index) => {
        images.push(index);
        if (index === 4) wanted = false;
      },
    });
    expect(images).toEqual([0, 1, 2, 3, 4]);
    // At most the pages already under way when it stopped.
    expect(log.started.length).toBeLessThanOrEqual(5 + 3);
    expect(log.closed).toBe(3);
  });

  test("a page that fails: the pages before it arrive, none after it, and the failure reaches the caller", async () => {
    const log = fakeRenderers(12, { failOn: 5, delay: (index) => (index === 3 ? 20 : 1) });
    const images = [];
    await expect(renderInWorkers(new Uint8Array(1), options(images))).rejects.toThrow("page 5 is damaged");
    expect(images.map(([index]) => index)).toEqual([0, 1, 2, 3, 4]);
    expect(log.closed).toBe(3);
  });

  test("a file over 256 MiB is drawn by two renderers, every page once and in order, the others kept for the next file", async () => {
    // Zero bytes the system lends as they are touched: only ranges are copied.
    const bytes = new Uint8Array(256 * 1024 * 1024 + 1);
    const log = fakeRenderers(9, { delay: (index) => 9 - index });
    const images = [];
    await renderInWorkers(bytes, options(images));
    expect(images.map(([index]) => index)).toEqual([...Array(9).keys()]);
    expect([...log.started].sort((a, b) => a - b)).toEqual([...Array(9).keys()]);
    expect(log.workers.size).toBe(2);
    expect(log.opened.length).toBe(2);
    expect(log.closed).toBe(2);
    const small = fakeRenderers(9);
    await renderInWorkers(new Uint8Array(1), options([]));
    expect(small.workers.size).toBe(3);
    expect([...log.workers].every((worker) => small.workers.has(worker))).toBe(true);
  });

  test("renderers that cannot start say so, and nothing was handed on", async () => {
    fakeRenderers(3);
    fake.failToStart = true;
    // The renderers kept from earlier tests stopped working.
    for (const worker of fake.workers) worker.broken = true;
    const images = [];
    const failure = await renderInWorkers(new Uint8Array(1), options(images)).catch((error) => error);
    expect(failure.workersUnavailable).toBe(true);
    expect(images).toEqual([]);
    // They were dropped: the next file gets new ones.
    fake.failToStart = false;
    fakeRenderers(2);
    await renderInWorkers(new Uint8Array(1), options(images));
    expect(images).toEqual([
      [0, 0],
      [1, 1],
    ]);
  });
});
