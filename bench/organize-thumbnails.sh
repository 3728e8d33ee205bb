#!/bin/sh
# Organize's thumbnails of a 200-page corpus document in the real window
# against pdftoppm at the same pixel height; the web process's peak memory;
# then turn, delete and toolbar clicks on a 2,415-page document built from the
# corpus, each to the next frame painted.
sh bench/lib/in-window.sh "${1:-build}" bench/organize_thumbnails.mjs
exit 0
