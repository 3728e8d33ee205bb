#!/bin/sh
# Images to PDF with 20 camera-sized JPEGs: the app against img2pdf (time, peak
# memory of the web process, the window while the previews are made).
sh bench/lib/in-window.sh "${1:-build}" bench/images_pdf.mjs
