#!/bin/sh
# The one list of Debian packages the project needs. Installs only what is missing.
set -eu

PACKAGES="
build-essential
cmake
ninja-build
ccache
pkg-config
git
ca-certificates
qt6-base-dev
qt6-websockets-dev
qt6-webengine-dev
libqt6opengl6-dev
libgl-dev
libgtest-dev
libgmock-dev
libbenchmark-dev
libuv1-dev
libzip-dev
libspeex-dev
libspeexdsp-dev
libicu-dev
unzip
nlohmann-json3-dev
libcpp-httplib-dev
libssl-dev
libsrtp2-dev
openssl
fonts-noto-cjk
python3
python3-numpy
iproute2
clang
lld
libclang-rt-14-dev
python3-aiohttp
python3-websockets
coturn
janus
libopus-dev
libopencore-amrnb-dev
libopencore-amrwb-dev
libvo-amrwbenc-dev
libopenh264-dev
libyuv-dev
libpng-dev
libmp3lame-dev
linux-libc-dev
libudev-dev
libavcodec-dev
libavutil-dev
libavformat-dev
libavfilter-dev
libswscale-dev
libswresample-dev
libfreetype-dev
tshark
gstreamer1.0-tools
gstreamer1.0-plugins-base
gstreamer1.0-plugins-good
gstreamer1.0-plugins-bad
gstreamer1.0-plugins-ugly
gstreamer1.0-libav
python3-gst-1.0
gstreamer1.0-nice
gir1.2-gstreamer-1.0
gir1.2-gst-plugins-base-1.0
gir1.2-gst-plugins-bad-1.0
python3-gi
nftables
ffmpeg
espeak-ng
sox
pocketsphinx
pocketsphinx-en-us
python3-pocketsphinx
tesseract-ocr
tesseract-ocr-eng
libfftw3-dev
libwebrtc-audio-processing-dev
libpulse-dev
pulseaudio
pulseaudio-utils
libswresample-dev
libfreetype-dev
xvfb
xserver-xephyr
libgl1-mesa-dri
libxcb1-dev
libxcb-shm0-dev
libxcb-composite0-dev
libxcb-xfixes0-dev
libxcb-randr0-dev
libxcb-xinerama0-dev
libxcb-ewmh-dev
libxcb-icccm4-dev
libxcb-image0-dev
openbox
xdotool
xclip
wmctrl
x11-utils
x11-apps
nginx
libnginx-mod-rtmp
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages:$missing (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Capturing as root is all the tests need; keep dumpcap without setuid.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update
  # The tests run nginx themselves on free ports; its package must not start
  # the stock site on port 80. Other services start as their packages say.
  policy=/usr/sbin/policy-rc.d
  own_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n[ "$1" = nginx ] && exit 101\nexit 0\n' > "$policy"
    chmod 755 "$policy"
    own_policy=1
  fi
  status=0
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing || status=$?
  [ -n "$own_policy" ] && rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
fi
