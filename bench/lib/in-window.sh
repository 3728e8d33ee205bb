#!/bin/sh
# Runs one window benchmark (a node script that starts the app) with the build
# it measures: on the desktop's display when there is one, else on a private
# Xvfb and D-Bus session whose start-up chatter is dropped.
#
# usage: in-window.sh BUILD_DIR SCRIPT.mjs [ARGS...]
set -u
build=$1 script=$2
shift 2
export VELLOMAR_BUILD_DIR="$(cd "$build" && pwd)"
if [ -n "${DISPLAY:-}" ]; then
  exec node "$script" "$@"
fi
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node "$script" "$@" 2>&1 |
  grep -v -e dbus-daemon -e SpiRegistry
