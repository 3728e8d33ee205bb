import { describe, expect, it } from "vitest";
import { latestRequests } from "../../web/kit/latest-open.js";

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
  });
});
