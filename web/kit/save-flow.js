// Saving a result: the dialog first (a cancel does nothing and shows
// nothing), then the work inside the busy state, whose runner turns any
// failure into the one error toast. The output is built whole before it is
// written, so a failure while building leaves no file behind.
import { pickFolder, pickSavePath, runBusy } from "../assets/helpers.js";

export async function saveAs(proposedName, write) {
  const path = await pickSavePath(proposedName);
  if (!path) return;
  await runBusy(() => write(path));
}

export async function saveIntoFolder(write) {
  const folder = await pickFolder();
  if (!folder) return;
  await runBusy(() => write(folder));
}
