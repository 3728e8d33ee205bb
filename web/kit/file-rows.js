// The markup of files a tool holds: the rows of a list with their buttons,
// and the card of a tool's one open file. Names and paths are escaped here,
// once, for every tool.
import { escapeHtml, fileActionsHtml } from "../assets/helpers.js";
import { translate } from "../i18n/language.js";

function nameHtml(entry) {
  return `<span class="file-name" title="${escapeHtml(entry.path)}">${escapeHtml(entry.name)}</span>`;
}

// One row per entry: its position from 1, its name (full path as tooltip),
// `meta(entry)` (markup) and the up / down / remove buttons. `lead(entry)`
// may put markup before the name (the Images tool's preview).
export function fileRowsHtml(entries, { meta, lead = () => "" }) {
  const rows = entries.map(
    (entry, i) =>
      `<li class="file"><span class="file-idx">${i + 1}</span>${lead(entry)}${nameHtml(entry)}` +
      `<span class="file-meta">${meta(entry)}</span>${fileActionsHtml(i, entries.length)}</li>`,
  );
  return `<ul class="files">${rows.join("")}</ul>`;
}

// The card of the one open file, with "Change file".
export function fileCardHtml(entry, metaHtml) {
  return (
    `<div class="file single">${nameHtml(entry)}<span class="file-meta">${metaHtml}</span>` +
    `<button class="ghost" data-action="pick">${translate("change")}</button></div>`
  );
}

// The bar under a list or a view: `left` (markup), a spacer, then `buttons`.
export function barHtml(left, buttons, { sticky = false } = {}) {
  return `<div class="bar${sticky ? " sticky" : ""}">${left}<span class="spacer"></span>${buttons}</div>`;
}

export function primaryButtonHtml(action, label, disabled) {
  return `<button class="primary" data-action="${action}"${disabled ? " disabled" : ""}>${label}</button>`;
}
