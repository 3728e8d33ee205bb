// The merge tool. Its view is the tool header until the tool itself is built.
import { toolHeadHtml } from "../assets/helpers.js";

export const mergeTool = {
  id: "merge",
  icon: "M8 4h8v6H8zM8 14h8v6H8zM12 10v4",
  ready: true,
  render: () => toolHeadHtml("merge", "mergeDesc"),
};
