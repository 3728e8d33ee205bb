#!/bin/sh
# End-to-end suite: the real application under Xvfb, driven by WebKitWebDriver,
# on a private D-Bus session.
#
#   scripts/run-e2e.sh [BUILD [FILE…]]    every tests/e2e/*.test.js unless files are named
#
# Time bounds, in seconds, so a stuck test fails by name instead of holding
# the run: each test and hook E2E_TEST_TIMEOUT (tests/e2e/bounded-test.js),
# each file E2E_FILE_TIMEOUT (node's --test-timeout, which node 20 applies to
# a whole file), the whole run E2E_SUITE_TIMEOUT.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- tests/e2e/*.test.js
# A file that takes node:test directly would run its tests unbounded.
unbounded=$(grep -l 'from "node:test"' "$@" || true)
if [ -n "$unbounded" ]; then
  echo "e2e: these files import node:test instead of ./bounded-test.js:" $unbounded >&2
  exit 1
fi
: "${E2E_TEST_TIMEOUT:=300}" "${E2E_FILE_TIMEOUT:=1200}" "${E2E_SUITE_TIMEOUT:=2400}"
export E2E_TEST_TIMEOUT VELLOMAR_BUILD_DIR="$PWD/$build"
status=0
timeout --kill-after=30 "$E2E_SUITE_TIMEOUT" \
  xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- node --test --test-concurrency=1 --test-force-exit \
  --test-timeout="$((E2E_FILE_TIMEOUT * 1000))" "$@" || status=$?
[ "$status" -eq 124 ] && echo "e2e: the suite did not end within $E2E_SUITE_TIMEOUT s and was stopped" >&2
exit "$status"
