import { afterEach, describe, expect, test, vi } from "vitest";
import { en } from "../../web/i18n/en.js";
import { pl } from "../../web/i18n/pl.js";
import { getLanguage, initialLanguage, setLanguage, translate } from "../../web/i18n/language.js";

function memoryStorage(initial = {}) {
  const values = { ...initial };
  return {
    values,
    getItem: (key) => (key in values ? values[key] : null),
    setItem: (key, value) => {
      values[key] = String(value);
    },
  };
}

afterEach(() => vi.unstubAllGlobals());

describe("dictionaries", () => {
  test("both hold the same keys in the same order, none empty", () => {
    expect(Object.keys(pl)).toEqual(Object.keys(en));
    for (const table of [en, pl]) {
      for (const text of Object.values(table)) expect(text.trim()).not.toBe("");
    }
  });

  test("placeholders appear in both languages under the same keys", () => {
    const placeholders = (text) => text.match(/\{(n|size|v|p)\}/g) ?? [];
    for (const key of Object.keys(en)) expect(placeholders(pl[key])).toEqual(placeholders(en[key]));
  });

  test("quoted labels follow the labels they quote", () => {
    expect(en.allRemoved).toContain(`“${en.reset}”`);
    expect(en.compressTryStrong).toContain(`“${en.levelStrong}”`);
    expect(pl.allRemoved).toContain(`„${pl.reset}”`);
    expect(pl.compressTryStrong).toContain(`„${pl.levelStrong}”`);
  });

  test("the update error names the website", () => {
    expect(en.updateError).toMatch(/^The update could not be installed\. .*https:\/\/\S+$/);
    expect(pl.updateError).toMatch(/^Nie udało się zainstalować aktualizacji\. .*https:\/\/\S+$/);
  });
});

describe("translate", () => {
  test.each([
    ["en", "errGeneric", "Something went wrong"],
    ["pl", "errGeneric", "Coś poszło nie tak"],
    ["pl", "noSuchKey", "noSuchKey"],
    ["de", "errGeneric", "Something went wrong"],
  ])("%s %s", (lang, key, expected) => {
    setLanguage(lang);
    expect(translate(key)).toBe(expected);
  });

  test("a key missing in Polish falls back to English", () => {
    setLanguage("pl");
    const saved = pl.soon;
    delete pl.soon;
    try {
      expect(translate("soon")).toBe("soon");
    } finally {
      pl.soon = saved;
    }
  });

  test("removedN with 3 in both languages", () => {
    setLanguage("en");
    expect(translate("removedN").replace("{n}", 3)).toBe("3 removed");
    setLanguage("pl");
    expect(translate("removedN").replace("{n}", 3)).toBe("usunięto 3");
  });
});

describe("initialLanguage", () => {
  test.each([
    [undefined, "pl-PL", "pl"],
    [undefined, "PL", "pl"],
    [undefined, "de-DE", "en"],
    [undefined, "en-GB", "en"],
    [undefined, undefined, "en"],
    ["en", "pl-PL", "en"],
    ["pl", "en-US", "pl"],
    ["EN", "pl-PL", "pl"],
    ["fr", "de-DE", "en"],
  ])("stored %j, system %j gives %s", (stored, system, expected) => {
    const storage = memoryStorage(stored === undefined ? {} : { lang: stored });
    vi.stubGlobal("localStorage", storage);
    vi.stubGlobal("navigator", { language: system });
    expect(initialLanguage()).toBe(expected);
  });

  test("an unreadable storage leaves the choice to the system language", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("denied");
      },
    });
    vi.stubGlobal("navigator", { language: "pl-PL" });
    expect(initialLanguage()).toBe("pl");
  });
});

describe("setLanguage", () => {
  test("stores the choice and mirrors it on the root element", () => {
    const storage = memoryStorage();
    const root = { lang: "en" };
    vi.stubGlobal("localStorage", storage);
    vi.stubGlobal("document", { documentElement: root });
    setLanguage("pl");
    expect(getLanguage()).toBe("pl");
    expect(storage.values.lang).toBe("pl");
    expect(root.lang).toBe("pl");
  });

  test("a storage that cannot be written still changes the language", () => {
    vi.stubGlobal("localStorage", {
      setItem: () => {
        throw new Error("full");
      },
    });
    setLanguage("en");
    expect(getLanguage()).toBe("en");
  });
});
