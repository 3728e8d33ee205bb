import { describe, expect, test, vi } from "vitest";

vi.mock("../../web/assets/shell.js", () => ({}));
vi.mock("../../web/assets/helpers.js", async (original) => ({ ...(await original()), showToast: vi.fn() }));

const { showToast } = await import("../../web/assets/helpers.js");
const { intakesInTurn, takeFirstFile } = await import("../../web/kit/intake.js");
const { latestRequests } = await import("../../web/kit/latest-open.js");

// A load per path that ends when the test says: `finish(path, item)`.
function controlledLoads() {
  const pending = new Map();
  const seen = new Map();
  const started = [];
  return {
    started,
    load: (path, stillLatest) => {
      started.push(path);
      seen.set(path, stillLatest);
      return new Promise((resolve) => pending.set(path, resolve));
    },
    finish: async (path, item = { path }) => {
      pending.get(path)(item);
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
    stillLatestOf: (path) => seen.get(path),
  };
}

const isPdf = (path) => path.endsWith(".pdf");

describe("takeFirstFile with overlapping opens", () => {
  // Each case: the opens in the order asked for, the order their loads end
  // (with what each load answers), what each open answers, what is released.
  test.each([
    {
      name: "the second ends first",
      asked: ["large.pdf", "small.pdf"],
      ends: [["small.pdf"], ["large.pdf"]],
      answers: { "large.pdf": null, "small.pdf": "small.pdf" },
      released: ["large.pdf"],
    },
    {
      name: "the first ends first",
      asked: ["large.pdf", "small.pdf"],
      ends: [["large.pdf"], ["small.pdf"]],
      answers: { "large.pdf": null, "small.pdf": "small.pdf" },
      released: ["large.pdf"],
    },
    {
      name: "three, ending in reverse",
      asked: ["a.pdf", "b.pdf", "c.pdf"],
      ends: [["c.pdf"], ["b.pdf"], ["a.pdf"]],
      answers: { "a.pdf": null, "b.pdf": null, "c.pdf": "c.pdf" },
      released: ["b.pdf", "a.pdf"],
    },
    {
      name: "the second fails to load: the first is overtaken all the same",
      asked: ["large.pdf", "broken.pdf"],
      ends: [["broken.pdf", null], ["large.pdf"]],
      answers: { "large.pdf": null, "broken.pdf": null },
      released: ["large.pdf"],
    },
    {
      name: "the second is refused by its name: it is no open, and the first goes on",
      asked: ["large.pdf", "notes.txt"],
      ends: [["large.pdf"]],
      answers: { "large.pdf": "large.pdf", "notes.txt": null },
      released: [],
    },
  ])("$name", async ({ asked, ends, answers, released }) => {
    const loads = controlledLoads();
    const freed = [];
    const intake = {
      accepts: isPdf,
      refusalKey: "errOnlyPdf",
      load: loads.load,
      beginOpen: latestRequests(),
      release: (item) => freed.push(item.path),
    };
    const results = {};
    const opens = asked.map((path) =>
      takeFirstFile([path], intake).then((item) => {
        results[path] = item?.path ?? null;
      }),
    );
    for (const [path, ...item] of ends) await loads.finish(path, ...(item.length ? item : [{ path }]));
    await Promise.all(opens);
    expect(results).toEqual(answers);
    expect(freed).toEqual(released);
  });

  test("the load is told once it is overtaken, so it can stop early", async () => {
    const loads = controlledLoads();
    const intake = { accepts: isPdf, refusalKey: "errOnlyPdf", load: loads.load, beginOpen: latestRequests() };
    const first = takeFirstFile(["large.pdf"], intake);
    expect(loads.stillLatestOf("large.pdf")()).toBe(true);
    const second = takeFirstFile(["small.pdf"], intake);
    expect(loads.stillLatestOf("large.pdf")()).toBe(false);
    expect(loads.stillLatestOf("small.pdf")()).toBe(true);
    await loads.finish("large.pdf", null);
    await loads.finish("small.pdf");
    expect(await first).toBe(null);
    expect(await second).toEqual({ path: "small.pdf" });
  });
});

describe("intakesInTurn", () => {
  test("a second intake's files come after the first's, though they would load first; a refusal is said at once", async () => {
    const loads = controlledLoads();
    const rows = [];
    const intake = { accepts: isPdf, refusalKey: "errOnlyPdf", load: loads.load, onLoaded: (item) => rows.push(item.path) };
    const take = intakesInTurn();
    showToast.mockClear();
    const first = take(["large.pdf", "after-large.pdf"], intake);
    const second = take(["small.pdf", "notes.txt"], intake);
    expect(showToast).toHaveBeenCalledTimes(1);
    // The second intake waits its turn: nothing of it loads yet.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(loads.started).toEqual(["large.pdf"]);
    await loads.finish("large.pdf");
    expect(rows).toEqual(["large.pdf"]);
    await loads.finish("after-large.pdf");
    await first;
    await loads.finish("small.pdf");
    expect(await second).toEqual([{ path: "small.pdf" }]);
    expect(rows).toEqual(["large.pdf", "after-large.pdf", "small.pdf"]);
  });

  test("an intake whose load fails does not hold up the next", async () => {
    const take = intakesInTurn();
    const rows = [];
    const failing = { accepts: isPdf, refusalKey: "errOnlyPdf", load: () => Promise.reject(new Error("gone")) };
    const working = { ...failing, load: async (path) => ({ path }), onLoaded: (item) => rows.push(item.path) };
    await expect(take(["a.pdf"], failing)).rejects.toThrow("gone");
    await take(["b.pdf"], working);
    expect(rows).toEqual(["b.pdf"]);
  });
});
