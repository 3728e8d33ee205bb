// The images tool. Its view is the tool header until the tool itself is built.
import { toolHeadHtml } from "../assets/helpers.js";

export const imagesTool = {
  id: "images",
  icon: "M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15 9h.01",
  ready: true,
  render: () => toolHeadHtml("images", "imagesDesc"),
};
