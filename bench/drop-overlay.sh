#!/bin/sh
# Frame gaps while a file is dragged over the window (the drop overlay).
sh bench/lib/in-window.sh "${1:-build}" bench/drop_overlay.mjs
exit 0
