#!/bin/sh
# The engine on randomly damaged files (bench/damaged_files.py): crashes,
# hangs, outputs failing qpdf --check while the input passes, pages and page
# content lost. A measurement: it never fails.
#
# usage: damaged-files.sh [BUILD_DIR] [COUNT] [LEVEL]
set -u
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-200}
level=${3:-light}
command -v python3 >/dev/null || { echo "python3 not installed: skipped"; exit 0; }
command -v qpdf >/dev/null || { echo "qpdf not installed: skipped"; exit 0; }
python3 bench/damaged_files.py "$build" "$count" "$level" || echo "(damaged-file run failed)"
exit 0
