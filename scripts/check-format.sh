#!/bin/sh
# Fails when a C or C++ file of the repository differs from what clang-format
# makes of it (.clang-format at the root), naming the file and the lines.
# The version is pinned (scripts/install-deps.sh): another one formats differently.
set -eu
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null || { echo "$format not installed (scripts/install-deps.sh)" >&2; exit 1; }
git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 -r "$format" --dry-run --Werror
echo "format: every C and C++ file as $format makes it"
