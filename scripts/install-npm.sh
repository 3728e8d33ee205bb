#!/bin/sh
# npm ci when the installed packages are missing or older than the lock file,
# then the project's mends to them (patches/*.patch, each from the repository
# root with `patch -p1`), each applied once.
set -eu
cd "$(dirname "$0")/.."
stamp=node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  echo "Installing npm packages (npm ci)"
  npm ci --no-audit --no-fund --loglevel=error
fi

applied() { patch -p1 -R -s -f --dry-run <"$1" >/dev/null 2>&1; }
applies() { patch -p1 -N -s -f --dry-run <"$1" >/dev/null 2>&1; }

for mend in patches/*.patch; do
  [ -f "$mend" ] || continue
  applied "$mend" && continue
  if ! applies "$mend"; then
    # An earlier version of the patch, or a package changed by hand: start
    # again from the packages as npm installs them.
    echo "Reinstalling npm packages (npm ci): $mend does not apply to node_modules as it is"
    npm ci --no-audit --no-fund --loglevel=error
    if ! applies "$mend"; then
      echo "$mend no longer applies to the packages npm installs: update it to their version" >&2
      exit 1
    fi
  fi
  echo "Patching npm packages: $mend"
  patch -p1 -N -s -f --no-backup-if-mismatch <"$mend"
done
