#!/bin/sh
# End-to-end suite: the real application under Xvfb, driven by WebKitWebDriver,
# on a private D-Bus session.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
if ! ls tests/e2e/*.test.js >/dev/null 2>&1; then
  echo "e2e: no end-to-end tests yet"
  exit 0
fi
export VELLOMAR_BUILD_DIR="$PWD/$build"
exec xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- node --test --test-concurrency=1 tests/e2e/
