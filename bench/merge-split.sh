#!/bin/sh
# Merge and Split through the real window against qpdf on corpus files: time,
# peak memory of the web process, and whether the window kept repainting and
# ignored a sidebar click while it worked.
#
# usage: merge-split.sh [BUILD_DIR] [FILES] [SPLIT_PAGES]   (defaults: build 20 500)
set -u
cd "$(dirname "$0")/.."
build="${1:-build}"
files="${2:-20}"
pages="${3:-500}"
if [ ! -f ../shared/corpus/MANIFEST.tsv ]; then echo "merge/split: corpus not found at ../shared/corpus: skipped"; exit 0; fi
command -v qpdf >/dev/null || { echo "merge/split: qpdf not installed: skipped"; exit 0; }
if [ ! -x /usr/bin/time ]; then echo "merge/split: /usr/bin/time (GNU time) not installed: skipped"; exit 0; fi
if [ ! -x "$build/vellomar-automation" ]; then echo "merge/split: $build/vellomar-automation not built: skipped"; exit 0; fi
sh bench/lib/in-window.sh "$build" bench/merge_split.mjs "$files" "$pages"
