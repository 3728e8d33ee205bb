// The front end's entry: PDF.js runs its worker from the embedded worker
// asset; the frame and the tools are started from here.
import * as pdfjs from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import "./style.css";

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
