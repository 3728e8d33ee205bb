#!/bin/sh
# Makes the Linux update package of an installed version and its manifest.
#
#   scripts/make-update-package.sh VERSION_DIR URL SECRET_KEY OUT_DIR
#
# VERSION_DIR is an installed version folder (<prefix>/lib/vellomar/<version>,
# e.g. after `make install PREFIX=/tmp/release`); URL the https address the
# package will be served from; SECRET_KEY the minisign secret key whose public
# key the build carries (VELLOMAR_UPDATE_PUBKEY). Writes to OUT_DIR:
#   vellomar-<version>-linux-<arch>.tar.gz   the version folder's contents
#   latest.json                              the update manifest (README)
# minisign asks for the key's password unless it has none.
set -eu
[ $# -eq 4 ] || { sed -n 2,13p "$0"; exit 2; }
dir="$1" url="$2" key="$3" out="$4"
version=$(basename "$dir")
platform="linux-$(uname -m)"
name="vellomar-$version-$platform.tar.gz"
mkdir -p "$out"
tar -C "$dir" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out/$name" .
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "vellomar $version $platform"
size=$(stat -c %s "$out/$name")
node -e '
  const [version, platform, url, size, sigFile, outFile] = process.argv.slice(1);
  const fs = require("fs");
  const manifest = { version, platforms: { [platform]: { url, size: Number(size), signature: fs.readFileSync(sigFile, "utf8") } } };
  fs.writeFileSync(outFile, JSON.stringify(manifest, null, 2) + "\n");
' "$version" "$platform" "$url" "$size" "$out/$name.minisig" "$out/latest.json"
echo "$out/$name ($size bytes), $out/latest.json"
