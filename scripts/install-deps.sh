#!/bin/sh
# Installs the Debian packages the build, the tests and the simulator need.
# Idempotent and quiet when everything is present.
set -eu

PACKAGES="
build-essential
cmake
ninja-build
lld
ccache
clang
libclang-rt-14-dev
libgtest-dev
libgmock-dev
iproute2
procps
unzip
tar
libasound2-dev
libpng-dev
pngcheck
python3
libfreetype-dev
fonts-wqy-zenhei
fonts-dejavu-core
ffmpeg
libavcodec-dev
libavformat-dev
libswscale-dev
pkg-config
libqrencode-dev
zbar-tools
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
