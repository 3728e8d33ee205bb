// The front end's entry. The same script also runs as the background worker
// and as the page renderers (see worker-channel.js): there it only answers
// requests. PDF.js runs its worker from the embedded worker asset (inside a
// worker, PDF.js loads that asset on the worker's own thread), and in the
// page the frame starts once the document is parsed.
import * as pdfjs from "pdfjs-dist";
// The readable build: patches/ mends its chunked stream (a document read by
// ranges keeps only the chunks it read); vite.config.js minifies it.
import workerUrl from "pdfjs-dist/build/pdf.worker.mjs?url";
import "../assets/style.css";
import { isWorker, serveRequests } from "../assets/worker-channel.js";
import { startApp } from "./app.js";

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
if (isWorker) {
  serveRequests();
} else {
  document.addEventListener("DOMContentLoaded", startApp);
}
