#!/bin/sh
# Images to PDF with 20 camera-sized JPEGs: the app against img2pdf (time, peak
# memory of the web process, the window while the previews are made).
set -eu
build="${1:-build}"
export VELLOMAR_BUILD_DIR="$(cd "$build" && pwd)"
if [ -n "${DISPLAY:-}" ]; then
  exec node bench/images_pdf.mjs
fi
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/images_pdf.mjs 2>&1 |
  grep -v -e dbus-daemon -e SpiRegistry
