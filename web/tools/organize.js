// The organize tool. Its view is the tool header until the tool itself is built.
import { toolHeadHtml } from "../assets/helpers.js";

export const organizeTool = {
  id: "organize",
  icon: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  ready: true,
  render: () => toolHeadHtml("organize", "organizeDesc"),
};
