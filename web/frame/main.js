// The front end's entry. The same script also runs as the PDF parse worker
// (see pdf-parse.js): there it only answers parse requests. In the page,
// PDF.js runs its worker from the embedded worker asset and the frame starts
// once the document is parsed.
import * as pdfjs from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import "../assets/style.css";
import { isParseWorker, serveParseRequests } from "../assets/pdf-parse.js";
import { startApp } from "./app.js";

if (isParseWorker) {
  serveParseRequests();
} else {
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
  document.addEventListener("DOMContentLoaded", startApp);
}
