#!/bin/sh
# Frame gaps while a file is dragged over the window (the drop overlay).
set -u
build="${1:-build}"
export VELLOMAR_BUILD_DIR="$(cd "$build" && pwd)"
if [ -n "${DISPLAY:-}" ]; then
  node bench/drop_overlay.mjs || true
  exit 0
fi
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/drop_overlay.mjs 2>&1 |
  grep -v -e dbus-daemon -e SpiRegistry
exit 0
