#!/bin/sh
# A generated 180-page scan of 12-megapixel JPEGs (about 600 MB, made once in
# the build folder) dropped in the real window: Organize's thumbnails and
# Sign's page images against pdftoppm, the longest frame gap and the web
# process's peak; Merge and Split of it against qpdf.
#
# usage: large-scan.sh [BUILD_DIR] [PAGES] [TOOLS]   (defaults: build 180 organize,sign,merge,split)
#
# The whole run takes 15 to 25 minutes. PAGES (or SCAN_PAGES in the
# environment: `make bench SCAN_PAGES=40`) makes a shorter scan of the same
# pages; TOOLS measures only those named, e.g. organize,sign.
set -u
cd "$(dirname "$0")/.."
build="${1:-build}"
for tool in pdftoppm pdfinfo qpdf convert; do
  command -v "$tool" >/dev/null || { echo "large scan: $tool not installed: skipped"; exit 0; }
done
if [ ! -x /usr/bin/time ]; then echo "large scan: /usr/bin/time (GNU time) not installed: skipped"; exit 0; fi
if [ ! -x "$build/vellomar-automation" ]; then echo "large scan: $build/vellomar-automation not built: skipped"; exit 0; fi
sh bench/lib/in-window.sh "$build" bench/large_scan.mjs "${2:-${SCAN_PAGES:-180}}" "${3:-organize,sign,merge,split}"
exit 0
