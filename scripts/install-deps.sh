#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the bundled programs need.
# Only what is missing is installed; running it again is harmless.
#   scripts/install-deps.sh        the build, the tests and the programs
#   scripts/install-deps.sh fuzz   also clang, libFuzzer and the symbolizer (scripts/fuzz.sh)
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins
  libqt6svg6 libqt6dbus6 qt6-qpa-plugins libgl-dev
  libssl-dev openssl libgcrypt20-dev libxxhash-dev xxhash zlib1g-dev libsqlite3-dev sqlite3
  libvips-dev libvips-tools libqpdf-dev qpdf libzip-dev nlohmann-json3-dev libfontconfig-dev
  ffmpeg calibre poppler-utils libimage-exiftool-perl imagemagick
  epubcheck icoutils icnsutils img2pdf zip strace acl e2fsprogs mount
  xvfb xauth x11-utils dbus dbus-x11 fonts-dejavu-core
  fonts-urw-base35 python3-fonttools
  python3 bubblewrap
)

# The fuzz build only: the normal build needs no clang.
if [ "${1:-}" = "fuzz" ]; then
  PKGS+=(clang-14 libclang-rt-14-dev llvm-14)
fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
