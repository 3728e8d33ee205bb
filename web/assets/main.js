// The front end's entry: PDF.js runs its worker from the embedded worker
// asset; the frame starts once the document is parsed.
import * as pdfjs from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import "./style.css";
import { startApp } from "./app.js";

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

document.addEventListener("DOMContentLoaded", startApp);
