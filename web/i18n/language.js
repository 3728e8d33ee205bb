// The current language, the choice at start and the stored preference.
import { en } from "./en.js";
import { pl } from "./pl.js";

const dictionaries = { en, pl };
const storageKey = "lang";

let currentLang = "en";

function storedLanguage() {
  try {
    const value = globalThis.localStorage?.getItem(storageKey);
    return value === "en" || value === "pl" ? value : null;
  } catch {
    return null;
  }
}

export function initialLanguage() {
  const stored = storedLanguage();
  if (stored) return stored;
  const system = String(globalThis.navigator?.language ?? "").toLowerCase();
  return system.startsWith("pl") ? "pl" : "en";
}

export function setLanguage(lang) {
  currentLang = lang;
  const root = globalThis.document?.documentElement;
  if (root) root.lang = lang;
  try {
    globalThis.localStorage?.setItem(storageKey, lang);
  } catch {
    // The language still changes for this run.
  }
}

export function getLanguage() {
  return currentLang;
}

export function translate(key) {
  return dictionaries[currentLang]?.[key] ?? en[key] ?? key;
}
