#!/bin/sh
# Whole-file read and write through the shell against cat, 100 MB.
set -eu
build="${1:-build}"
export VELLOMAR_BUILD_DIR="$(cd "$build" && pwd)"
if [ -n "${DISPLAY:-}" ]; then
  exec node bench/shell_bytes.mjs 100
fi
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/shell_bytes.mjs 100 2>&1 |
  grep -v -e dbus-daemon -e SpiRegistry
