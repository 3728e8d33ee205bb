// The split tool. Its view is the tool header until the tool itself is built.
import { toolHeadHtml } from "../assets/helpers.js";

export const splitTool = {
  id: "split",
  icon: "M6 4h12v16H6zM3 12h18",
  ready: true,
  render: () => toolHeadHtml("split", "splitDesc"),
};
