// The sign tool. Its view is the tool header until the tool itself is built.
import { toolHeadHtml } from "../assets/helpers.js";

export const signTool = {
  id: "sign",
  icon: "M4 19c3-1 4-6 7-6s1 5 4 5 3-3 5-3M4 21h16",
  ready: true,
  render: () => toolHeadHtml("sign", "signDesc"),
};
