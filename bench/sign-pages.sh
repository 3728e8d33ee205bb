#!/bin/sh
# The Sign tool's page images against pdftoppm at the same width, 100 pages.
sh bench/lib/in-window.sh "${1:-build}" bench/sign_pages.mjs
