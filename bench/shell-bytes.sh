#!/bin/sh
# Whole-file read and write through the shell against cat (100 MB unless
# given), with the longest frame gap of each and the web process's peak.
#
# usage: shell-bytes.sh [BUILD_DIR] [MEGABYTES]
sh bench/lib/in-window.sh "${1:-build}" bench/shell_bytes.mjs "${2:-100}"
