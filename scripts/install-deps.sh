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
zip
tar
openssl
libssl-dev
coreutils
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
libjpeg62-turbo-dev
pkg-config
libqrencode-dev
zbar-tools
dnsmasq
busybox
tftpd-hpa
libjpeg-turbo-progs
libimage-exiftool-perl
libexif-dev
chrony
gsoap
libgsoap-dev
gir1.2-gst-rtsp-server-1.0
python3-gst-1.0
gstreamer1.0-plugins-base
gstreamer1.0-plugins-good
gstreamer1.0-plugins-ugly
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
# Packages that ship a daemon (dnsmasq, tftpd-hpa, chrony) must not start it on this machine:
# a policy-rc.d that refuses every service start, for the install only when
# the machine has none of its own. The tests start such peers themselves,
# in namespaces of their own.
POLICY=/usr/sbin/policy-rc.d
made_policy=""
if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
    $SUDO chmod 755 "$POLICY"
    made_policy=1
fi
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
[ -n "$made_policy" ] && $SUDO rm -f "$POLICY"
exit 0
