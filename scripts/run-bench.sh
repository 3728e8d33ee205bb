#!/bin/sh
# Benchmarks against peers, side by side. Prints tables; never fails the build.
set -u
cd "$(dirname "$0")/.."
build="${1:-build}"
for b in bench/*.sh; do
  [ -f "$b" ] || continue
  echo "== $b"
  sh "$b" "$build" || echo "(benchmark $b failed)"
done
