#!/bin/sh
# Installs every Debian package the build, the app and the tests need.
# Quiet and idempotent: when everything is present it does nothing.
set -eu

PACKAGES="build-essential cmake pkg-config git ca-certificates
  libqpdf-dev qpdf libjpeg62-turbo-dev zlib1g-dev libbrotli-dev brotli
  nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev libarchive-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libepoxy-dev
  libgtest-dev googletest clang-format-14
  nodejs npm
  xvfb xauth xdotool xclip dbus dbus-x11 at-spi2-core
  patch poppler-utils ghostscript imagemagick img2pdf time minisign openssl python3
  desktop-file-utils libglib2.0-bin
  fonts-dejavu-core"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

# node and npm may come from outside Debian (a newer Node.js); accept those.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=$(echo "$missing" | tr ' ' '\n' | grep -v -x -e nodejs -e npm | tr '\n' ' ')
fi

missing=$(echo "$missing" | xargs)
[ -z "$missing" ] && exit 0

echo "Installing Debian packages: $missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
