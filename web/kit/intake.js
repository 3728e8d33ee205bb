// Files arriving by the open dialog or by a drop. The type is judged by name
// alone; a refusal is said once per intake however many paths it hit; the
// accepted paths load one after another, each handed on as soon as it has
// loaded, so an intake never holds more than one file's bytes at a time.
import { isPdfPath, loadFileEntry, pickFiles, showToast } from "../assets/helpers.js";
import { translate } from "../i18n/language.js";

// What a PDF tool accepts and how it loads it into a File entry.
export const pdfIntake = { kind: "pdf", accepts: isPdfPath, refusalKey: "errOnlyPdf", load: loadFileEntry };

// The paths the intake accepts; the refusal toast, once, when it refused any.
function acceptedPaths(paths, { accepts, refusalKey }) {
  const accepted = paths.filter((path) => accepts(path));
  if (accepted.length < paths.length) showToast(translate(refusalKey), "error");
  return accepted;
}

async function loadInTurn(accepted, { load, onLoaded }) {
  const loaded = [];
  for (const path of accepted) {
    const item = await load(path);
    if (item == null) continue;
    loaded.push(item);
    onLoaded?.(item);
  }
  return loaded;
}

// Every path the intake accepts, loaded in the given order; `onLoaded` sees
// each item as it arrives. Answers the items that loaded.
export function takeFiles(paths, intake) {
  return loadInTurn(acceptedPaths(paths, intake), intake);
}

// For a list that intakes may add to while an earlier one still loads (a
// second drop during a large file's read): each intake's files load once
// those of the intakes before it have, so they land in the order they were
// asked for. The refusal is said at once. One per list.
export function intakesInTurn() {
  let previous = Promise.resolve();
  return function take(paths, intake) {
    const accepted = acceptedPaths(paths, intake);
    const turn = previous.then(() => loadInTurn(accepted, intake));
    previous = turn.catch(() => {});
    return turn;
  };
}

// A tool with one input: only the first path counts, the rest are ignored
// without a word. Answers the loaded item, or null (refused, failed, or
// overtaken). With `beginOpen` (a tool's `latestRequests()`), an accepted
// path is a request that overtakes the ones before it: `load(path,
// stillLatest)` ends what it started once `stillLatest.signal` is aborted and
// shows nothing from then on, and an item loaded for an overtaken request
// goes to `release` instead of being answered. A refused path is not a
// request: an open still loading goes on.
export async function takeFirstFile(paths, { accepts, refusalKey, load, beginOpen, release }) {
  const [path] = paths;
  if (path == null) return null;
  if (!accepts(path)) {
    showToast(translate(refusalKey), "error");
    return null;
  }
  const stillLatest = beginOpen ? beginOpen() : () => true;
  const item = (await load(path, stillLatest)) ?? null;
  if (item === null || stillLatest()) return item;
  release?.(item);
  return null;
}

// The open dialog for an intake: the chosen paths, an empty list on cancel.
export function pickForIntake(intake, multiple) {
  return pickFiles(intake.kind, multiple);
}
