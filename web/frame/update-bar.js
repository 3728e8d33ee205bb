// The version label in the sidebar foot and the update bar: offer a newer
// version, download and install it with progress, then restart; or say that
// it failed. The bar is not governed by the busy state: it works while a
// tool is busy, and tools stay usable during a download.
import * as shell from "../assets/shell.js";
import { escapeHtml, queryElement } from "../assets/helpers.js";
import { translate } from "../i18n/language.js";

// The shell's side, replaceable in tests.
export const updateServices = {
  version: () => shell.getVersion(),
  isStoreInstall: () => shell.invoke("is_store_install"),
  check: () => shell.invoke("updater.check"),
  downloadAndInstall: async (update, onEvent) => {
    const unlisten = await shell.listen("updater://download", onEvent);
    try {
      await shell.invoke("updater.download_and_install", { version: update.version });
    } finally {
      unlisten();
    }
  },
  restart: () => shell.restart(),
};

// The update the check found ({ version, … }), or null.
let pendingUpdate = null;

export function setPendingUpdate(update) {
  pendingUpdate = update;
}

export function getPendingUpdate() {
  return pendingUpdate;
}

export async function showAppVersion() {
  try {
    const version = await updateServices.version();
    queryElement("#app-version").textContent = `v${version}`;
  } catch {
    // The label stays empty.
  }
}

export async function checkForUpdate() {
  try {
    if (await updateServices.isStoreInstall()) return;
    pendingUpdate = (await updateServices.check()) ?? null;
    if (pendingUpdate) renderUpdateBar();
  } catch (error) {
    console.warn("update check failed", error);
  }
}

// Percent of the download, halves rounded up, never above 100.
export function downloadPercent(received, total) {
  return Math.min(100, Math.floor((200 * received + total) / (2 * total)));
}

export function updateBarHtml(update, percent, failure) {
  if (failure !== undefined) {
    return (
      `<span>${escapeHtml(translate("updateError"))}</span>` +
      `<button class="link" data-up="later">${translate("close")}</button>`
    );
  }
  if (percent !== undefined) {
    return `<span>${translate("updateDownloading").replace("{p}", String(percent))}</span>`;
  }
  return (
    `<span>${translate("updateAvailable").replace("{v}", escapeHtml(update.version))}</span>` +
    `<button class="primary sm" data-up="install">${translate("updateInstall")}</button>` +
    `<button class="link" data-up="later">${translate("updateLater")}</button>`
  );
}

export function renderUpdateBar(percent, failure) {
  const bar = queryElement("#update-bar");
  if (!pendingUpdate) {
    bar.classList.add("hidden");
    return;
  }
  bar.classList.remove("hidden");
  bar.innerHTML = updateBarHtml(pendingUpdate, percent, failure);
}

export async function installUpdate() {
  if (!pendingUpdate) return;
  let total = 0;
  let received = 0;
  renderUpdateBar(0);
  try {
    await updateServices.downloadAndInstall(pendingUpdate, ({ event, data } = {}) => {
      if (event === "Started") {
        total = data?.contentLength ?? 0;
      } else if (event === "Progress") {
        received += data?.chunkLength ?? 0;
        if (total !== 0) renderUpdateBar(downloadPercent(received, total));
      }
    });
    await updateServices.restart();
  } catch (error) {
    console.error(error);
    renderUpdateBar(undefined, error instanceof Error ? error.message : String(error));
  }
}

export function wireUpdateBar() {
  queryElement("#update-bar").addEventListener("click", (event) => {
    const target = event.target.closest?.("[data-up]");
    if (!target) return;
    if (target.dataset.up === "install") {
      installUpdate();
    } else if (target.dataset.up === "later") {
      pendingUpdate = null;
      renderUpdateBar();
    }
  });
}
