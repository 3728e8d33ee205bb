#!/bin/sh
# Whole-file read and write through the shell against cat, 100 MB.
sh bench/lib/in-window.sh "${1:-build}" bench/shell_bytes.mjs 100
