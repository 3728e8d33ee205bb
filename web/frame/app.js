// The frame: the sidebar of tools, the current tool's view, and the routing
// of clicks, form events and dropped files to that tool.
import { busyState, comingSoonTool, iconSvg, keepToastClear, listenForDrops, queryElement } from "../assets/helpers.js";
import { getLanguage, initialLanguage, setLanguage, translate } from "../i18n/language.js";
import { mergeTool } from "../tools/merge.js";
import { splitTool } from "../tools/split.js";
import { organizeTool } from "../tools/organize.js";
import { imagesTool } from "../tools/images.js";
import { compressTool } from "../tools/compress.js";
import { signTool } from "../tools/sign.js";
import { checkForUpdate, showAppVersion, wireUpdateBar } from "./update-bar.js";

export const toolRegistry = [
  mergeTool,
  splitTool,
  organizeTool,
  imagesTool,
  compressTool,
  signTool,
  comingSoonTool("protect", "M12 3 5 6v6c0 4 3 7 7 9 4-2 7-5 7-9V6z"),
  comingSoonTool("toImages", "M4 8h13l-3-3M20 16H7l3 3"),
];

let currentTool = toolRegistry[0];

function sidebarButtonHtml(tool) {
  const active = tool === currentTool ? " active" : "";
  const soon = tool.ready ? "" : `<em class="soon">${translate("soon")}</em>`;
  return (
    `<button class="tool${active}" data-tool="${tool.id}">${iconSvg(tool.icon)}` +
    `<span>${translate(`tool_${tool.id}`)}</span>${soon}</button>`
  );
}

export function renderApp() {
  queryElement("#tools").innerHTML = toolRegistry.map(sidebarButtonHtml).join("");
  const main = queryElement("#main");
  const scrollTop = main.scrollTop;
  main.innerHTML = currentTool.render();
  main.scrollTop = scrollTop;
  for (const element of document.querySelectorAll("[data-i18n]")) {
    element.textContent = translate(element.dataset.i18n);
  }
  currentTool.mounted?.();
  keepToastClear();
}

busyState.render = renderApp;

function wireSidebar() {
  queryElement("#tools").addEventListener("click", (event) => {
    const button = event.target.closest("[data-tool]");
    if (!button || busyState.busy) return;
    currentTool = toolRegistry.find((tool) => tool.id === button.dataset.tool) ?? currentTool;
    queryElement("#main").scrollTop = 0;
    renderApp();
  });
}

function wireMainView() {
  const main = queryElement("#main");
  main.addEventListener("click", async (event) => {
    const element = event.target.closest("[data-action]");
    if (!element || !main.contains(element) || busyState.busy || element.disabled) return;
    await currentTool.action?.(element.dataset.action, element);
  });
  main.addEventListener("change", (event) => currentTool.change?.(event.target));
  main.addEventListener("input", (event) => currentTool.input?.(event.target));
  // The view's bars move under a toast that stays; it moves out of their way.
  main.addEventListener("scroll", keepToastClear, { passive: true });
  window.addEventListener("resize", keepToastClear);
}

function wireLanguage() {
  const select = queryElement("#lang");
  select.value = getLanguage();
  select.addEventListener("change", () => {
    setLanguage(select.value);
    renderApp();
  });
}

function wireDrops() {
  const overlay = queryElement("#drop-overlay");
  listenForDrops(async ({ type, paths = [] }) => {
    if (type === "enter" || type === "over") {
      if (currentTool.drop && !busyState.busy) overlay.classList.remove("hidden");
    } else if (type === "leave") {
      overlay.classList.add("hidden");
    } else if (type === "drop") {
      overlay.classList.add("hidden");
      if (busyState.busy || paths.length === 0) return;
      await currentTool.drop?.(paths);
    }
  });
}

export function wireEvents() {
  wireSidebar();
  wireMainView();
  wireLanguage();
  wireDrops();
  document.addEventListener("keydown", (event) => currentTool.keydown?.(event));
}

export function startApp() {
  setLanguage(initialLanguage());
  wireEvents();
  renderApp();
  showAppVersion();
  wireUpdateBar();
  checkForUpdate();
}
