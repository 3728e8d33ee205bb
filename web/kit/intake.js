// Files arriving by the open dialog or by a drop. The type is judged by name
// alone; a refusal is said once per intake however many paths it hit; the
// accepted paths load one after another, each handed on as soon as it has
// loaded, so an intake never holds more than one file's bytes at a time.
import { isPdfPath, loadFileEntry, pickFiles, showToast } from "../assets/helpers.js";
import { translate } from "../i18n/language.js";

// What a PDF tool accepts and how it loads it into a File entry.
export const pdfIntake = { kind: "pdf", accepts: isPdfPath, refusalKey: "errOnlyPdf", load: loadFileEntry };

// Every path the intake accepts, loaded in the given order; `onLoaded` sees
// each item as it arrives. Answers the items that loaded.
export async function takeFiles(paths, { accepts, refusalKey, load, onLoaded }) {
  const accepted = paths.filter((path) => accepts(path));
  if (accepted.length < paths.length) showToast(translate(refusalKey), "error");
  const loaded = [];
  for (const path of accepted) {
    const item = await load(path);
    if (item == null) continue;
    loaded.push(item);
    onLoaded?.(item);
  }
  return loaded;
}

// A tool with one input: only the first path counts, the rest are ignored
// without a word. Answers the loaded item, or null (refused or failed).
export async function takeFirstFile(paths, { accepts, refusalKey, load }) {
  const [path] = paths;
  if (path == null) return null;
  if (!accepts(path)) {
    showToast(translate(refusalKey), "error");
    return null;
  }
  return (await load(path)) ?? null;
}

// The open dialog for an intake: the chosen paths, an empty list on cancel.
export function pickForIntake(intake, multiple) {
  return pickFiles(intake.kind, multiple);
}
