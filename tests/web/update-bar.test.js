import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("../../web/assets/shell.js", () => ({}));

const bar = await import("../../web/frame/update-bar.js");
const { setLanguage } = await import("../../web/i18n/language.js");

// The two elements the module touches, as plain objects.
function fakeElement() {
  const classes = new Set(["hidden"]);
  return {
    innerHTML: "",
    textContent: "",
    listeners: [],
    classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c), contains: (c) => classes.has(c) },
    addEventListener(type, fn) {
      this.listeners.push(fn);
    },
  };
}

let elements;
const original = { ...bar.updateServices };

beforeEach(() => {
  elements = { "#update-bar": fakeElement(), "#app-version": fakeElement() };
  globalThis.document = { querySelector: (s) => elements[s] };
  setLanguage("en");
  bar.setPendingUpdate(null);
});

afterEach(() => {
  Object.assign(bar.updateServices, original);
  vi.restoreAllMocks();
  delete globalThis.document;
});

const barEl = () => elements["#update-bar"];

// A click on an element carrying data-up, as the delegated handler sees it.
function clickUp(value) {
  const target = { dataset: { up: value }, closest: () => target };
  for (const fn of barEl().listeners) fn({ target });
}

describe("version label", () => {
  test("shows v and the version", async () => {
    bar.updateServices.version = async () => "0.2.2";
    await bar.showAppVersion();
    expect(elements["#app-version"].textContent).toBe("v0.2.2");
  });

  test("stays empty and logs nothing when the query fails", async () => {
    bar.updateServices.version = async () => {
      throw new Error("no");
    };
    const warn = vi.spyOn(console, "warn");
    const error = vi.spyOn(console, "error");
    await bar.showAppVersion();
    expect(elements["#app-version"].textContent).toBe("");
    expect(warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });
});

describe("checkForUpdate", () => {
  test("a store install never checks and never shows the bar", async () => {
    const check = vi.fn();
    bar.updateServices.isStoreInstall = async () => true;
    bar.updateServices.check = check;
    await bar.checkForUpdate();
    expect(check).not.toHaveBeenCalled();
    expect(barEl().classList.contains("hidden")).toBe(true);
  });

  test("an update shows the offer with the escaped version and both buttons", async () => {
    bar.updateServices.isStoreInstall = async () => false;
    bar.updateServices.check = async () => ({ version: "0.3.0<b>" });
    await bar.checkForUpdate();
    expect(barEl().classList.contains("hidden")).toBe(false);
    expect(barEl().innerHTML).toContain("A new version of Vellomar (0.3.0&lt;b&gt;) is available.");
    expect(barEl().innerHTML).toContain('<button class="primary sm" data-up="install">Install now</button>');
    expect(barEl().innerHTML).toContain('<button class="link" data-up="later">Later</button>');
  });

  test("no newer version: bar hidden, nothing logged", async () => {
    bar.updateServices.isStoreInstall = async () => false;
    bar.updateServices.check = async () => null;
    const warn = vi.spyOn(console, "warn");
    await bar.checkForUpdate();
    expect(barEl().classList.contains("hidden")).toBe(true);
    expect(warn).not.toHaveBeenCalled();
  });

  test.each([
    ["the check", { isStoreInstall: async () => false, check: async () => Promise.reject(new Error("offline")) }],
    ["is_store_install", { isStoreInstall: async () => Promise.reject(new Error("gone")) }],
  ])("a failing %s is only a console warning", async (_what, services) => {
    Object.assign(bar.updateServices, services);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await bar.checkForUpdate();
    expect(warn).toHaveBeenCalledWith("update check failed", expect.any(Error));
    expect(barEl().classList.contains("hidden")).toBe(true);
  });
});

describe("downloadPercent", () => {
  test.each([
    [0, 1000, 0],
    [5, 1000, 1], // half a percent rounds up
    [4, 1000, 0],
    [1, 200, 1],
    [500, 1000, 50],
    [999, 1000, 100],
    [1000, 1000, 100],
    [1500, 1000, 100], // more than announced: capped
  ])("%i of %i is %i %%", (received, total, percent) => expect(bar.downloadPercent(received, total)).toBe(percent));
});

describe("installUpdate", () => {
  function offer() {
    bar.setPendingUpdate({ version: "0.3.0" });
    bar.renderUpdateBar();
  }

  test("redraws on every progress event and restarts when installed", async () => {
    offer();
    const drawn = [];
    let release;
    bar.updateServices.downloadAndInstall = (update, onEvent) => {
      expect(update.version).toBe("0.3.0");
      drawn.push(barEl().innerHTML);
      onEvent({ event: "Started", data: { contentLength: 1000 } });
      for (const chunk of [5, 0, 495, 100, 900]) {
        onEvent({ event: "Progress", data: { chunkLength: chunk } });
        drawn.push(barEl().innerHTML);
      }
      onEvent({ event: "Finished", data: {} });
      return new Promise((r) => (release = r));
    };
    const restart = vi.fn(async () => {});
    bar.updateServices.restart = restart;
    const done = bar.installUpdate();
    expect(drawn.map((html) => html.match(/(\d+)%/)[1])).toEqual(["0", "1", "1", "50", "60", "100"]);
    expect(barEl().innerHTML).not.toContain("data-up");
    expect(restart).not.toHaveBeenCalled();
    release();
    await done;
    expect(restart).toHaveBeenCalledOnce();
  });

  test("without a length the bar stays at 0 %", async () => {
    offer();
    bar.updateServices.downloadAndInstall = async (_u, onEvent) => {
      onEvent({ event: "Started", data: {} });
      onEvent({ event: "Progress", data: { chunkLength: 5000 } });
      expect(barEl().innerHTML).toContain("Downloading update… 0%");
    };
    bar.updateServices.restart = async () => {};
    await bar.installUpdate();
  });

  test.each([
    ["the download", async () => Promise.reject(new Error("the update's signature does not verify")), async () => {}],
    ["the restart", async () => {}, async () => Promise.reject(new Error("unable to restart"))],
  ])("a failure of %s shows the failed state with Close only", async (_what, install, restart) => {
    bar.wireUpdateBar();
    offer();
    bar.updateServices.downloadAndInstall = install;
    bar.updateServices.restart = restart;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await bar.installUpdate();
    expect(error).toHaveBeenCalled();
    expect(barEl().innerHTML).toContain("The update could not be installed.");
    expect(barEl().innerHTML).toContain('<button class="link" data-up="later">Close</button>');
    expect(barEl().innerHTML).not.toContain('data-up="install"');
    clickUp("later");
    expect(barEl().classList.contains("hidden")).toBe(true);
    expect(bar.getPendingUpdate()).toBe(null);
  });

  test("does nothing without an update", async () => {
    const install = vi.fn();
    bar.updateServices.downloadAndInstall = install;
    await bar.installUpdate();
    expect(install).not.toHaveBeenCalled();
  });
});

describe("wireUpdateBar", () => {
  test("Later hides the bar and forgets the update; Install starts the installation", async () => {
    bar.wireUpdateBar();
    bar.setPendingUpdate({ version: "0.3.0" });
    bar.renderUpdateBar();
    clickUp("later");
    expect(barEl().classList.contains("hidden")).toBe(true);
    expect(bar.getPendingUpdate()).toBe(null);

    const install = vi.fn(() => new Promise(() => {}));
    bar.updateServices.downloadAndInstall = install;
    bar.setPendingUpdate({ version: "0.3.0" });
    bar.renderUpdateBar();
    clickUp("install");
    expect(install).toHaveBeenCalledOnce();
    expect(barEl().innerHTML).toContain("Downloading update… 0%");
  });

  test("the offer keeps the language it was drawn in", () => {
    bar.setPendingUpdate({ version: "0.3.0" });
    bar.renderUpdateBar();
    setLanguage("pl");
    expect(barEl().innerHTML).toContain("Install now");
    bar.renderUpdateBar();
    expect(barEl().innerHTML).toContain("Zainstaluj teraz");
  });
});
