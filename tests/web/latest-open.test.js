import { describe, expect, it, vi } from "vitest";

vi.mock("../../web/assets/shell.js", () => ({}));

const { latestRequests } = await import("../../web/kit/latest-open.js");
const { OvertakenError, isOvertaken, unlessOvertaken, whenOvertaken } = await import("../../web/assets/helpers.js");

describe("latestRequests", () => {
  it("keeps only the open asked for last, whichever load ends first", async () => {
    const begin = latestRequests();
    const taken = [];
    const open = async (name, delay) => {
      const stillLatest = begin();
      await new Promise((resolve) => setTimeout(resolve, delay));
      if (stillLatest()) taken.push(name);
    };
    await Promise.all([open("large", 30), open("small", 1)]);
    await Promise.all([open("first", 1), open("second", 30)]);
    expect(taken).toEqual(["small", "second"]);
  });

  it("keeps each tool's requests apart", () => {
    const organize = latestRequests();
    const sign = latestRequests();
    const organizeOpen = organize();
    sign();
    expect(organizeOpen()).toBe(true);
    expect(organizeOpen.signal.aborted).toBe(false);
  });

  it("aborts a request's signal at the next begin, and only that one's", () => {
    const begin = latestRequests();
    const first = begin();
    expect(first.signal.aborted).toBe(false);
    const second = begin();
    expect([first.signal.aborted, second.signal.aborted]).toEqual([true, false]);
    const third = begin();
    expect([second.signal.aborted, third.signal.aborted]).toEqual([true, false]);
  });
});

describe("ending what an overtaken open started", () => {
  it("ends it the moment the next open begins, once, and at once for an open already overtaken", () => {
    const begin = latestRequests();
    const first = begin();
    const ended = [];
    whenOvertaken(first, () => ended.push("first"));
    expect(ended).toEqual([]);
    begin();
    expect(ended).toEqual(["first"]);
    begin();
    expect(ended).toEqual(["first"]);
    whenOvertaken(first, () => ended.push("late"));
    expect(ended).toEqual(["first", "late"]);
    // A plain answer with no signal is never overtaken.
    whenOvertaken(() => false, () => ended.push("plain"));
    expect(ended).toEqual(["first", "late"]);
  });

  it("stops waiting when overtaken, before the wait ends, and drops what it brings", async () => {
    const begin = latestRequests();
    const stillLatest = begin();
    let arrive;
    const read = new Promise((resolve) => (arrive = resolve));
    const waiting = unlessOvertaken(read, stillLatest);
    const settled = vi.fn();
    waiting.then(settled, settled);
    await Promise.resolve();
    expect(settled).not.toHaveBeenCalled();
    begin();
    const error = await waiting.catch((e) => e);
    expect(error).toBeInstanceOf(OvertakenError);
    expect(isOvertaken(error)).toBe(true);
    arrive(new Uint8Array(8));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toHaveBeenCalledTimes(1);
    // Already overtaken: refused at once, and the late failure is nobody's.
    await expect(unlessOvertaken(Promise.reject(new Error("late")), stillLatest)).rejects.toBeInstanceOf(OvertakenError);
  });

  it("answers and fails as the wait does while no later open has begun", async () => {
    const stillLatest = latestRequests()();
    await expect(unlessOvertaken(Promise.resolve(5), stillLatest)).resolves.toBe(5);
    const failed = await unlessOvertaken(Promise.reject(new Error("damaged")), stillLatest).catch((e) => e);
    expect(failed.message).toBe("damaged");
    expect(isOvertaken(failed)).toBe(false);
  });
});
