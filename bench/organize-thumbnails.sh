#!/bin/sh
# Organize's thumbnails of a 200-page corpus document in the real window
# against pdftoppm at the same pixel height; the web process's peak memory.
sh bench/lib/in-window.sh "${1:-build}" bench/organize_thumbnails.mjs
exit 0
