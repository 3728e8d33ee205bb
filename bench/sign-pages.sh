#!/bin/sh
# The Sign tool's page images against pdftoppm at the same width, 100 pages.
set -eu
build="${1:-build}"
export VELLOMAR_BUILD_DIR="$(cd "$build" && pwd)"
if [ -n "${DISPLAY:-}" ]; then
  exec node bench/sign_pages.mjs
fi
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/sign_pages.mjs 2>&1 |
  grep -v -e dbus-daemon -e SpiRegistry
