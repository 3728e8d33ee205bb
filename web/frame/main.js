// The front end's entry. The same script also runs as the background worker
// (see worker-channel.js): there it only answers requests. In the page,
// PDF.js runs its worker from the embedded worker asset and the frame starts
// once the document is parsed.
import * as pdfjs from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import "../assets/style.css";
import { isWorker, serveRequests } from "../assets/worker-channel.js";
import { startApp } from "./app.js";

if (isWorker) {
  serveRequests();
} else {
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
  document.addEventListener("DOMContentLoaded", startApp);
}
