#!/bin/sh
# Organize's thumbnails of a 200-page corpus document in the real window
# against pdftoppm at the same pixel height; the web process's peak memory.
set -u
build="${1:-build}"
export VELLOMAR_BUILD_DIR="$(cd "$build" && pwd)"
if [ -n "${DISPLAY:-}" ]; then
  node bench/organize_thumbnails.mjs || true
  exit 0
fi
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/organize_thumbnails.mjs 2>&1 |
  grep -v -e dbus-daemon -e SpiRegistry
exit 0
