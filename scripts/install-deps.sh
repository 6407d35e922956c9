#!/usr/bin/env bash
# Installs every Debian package the tree needs to build, test and run the demo.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  # Browser host
  qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev libqt5websockets5-dev libqt5x11extras5-dev
  # Browser host: Qt Quick's software drawing where the display makes no OpenGL context
  qtdeclarative5-dev
  # Dialog skins: Qt Designer forms built at run time (QUiLoader)
  qttools5-dev
  # Core libraries
  libboost-dev libboost-system-dev libboost-filesystem-dev libboost-thread-dev
  libboost-program-options-dev libboost-serialization-dev libboost-date-time-dev
  libboost-chrono-dev libboost-locale-dev libboost-random-dev libboost-regex-dev
  libjsoncpp-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev libssl-dev openssl
  libsqlite3-dev zlib1g-dev libminizip-dev libyuv-dev libtinyxml2-dev
  # Audio test plug-in: its page parameters and events
  libcjson-dev
  # Speech engine: matrix products; test recordings spoken and padded
  libeigen3-dev espeak-ng sox
  # Updater: patch tool and network diagnosis; its install tests drop root
  # (setpriv) and make their own disks (losetup, mkfs.ext4)
  bsdiff iputils-ping traceroute util-linux mount e2fsprogs
  # Downloader plug-in: its transfer and unpack tools; the names of any archive read before
  # it is unpacked
  curl p7zip-full libarchive-dev
  # Tests and benchmarks; make stress reads ctest's list of tests (JSON)
  googletest libgtest-dev libgmock-dev libbenchmark-dev jq
  # Fuzzing (libFuzzer)
  clang libclang-rt-14-dev
  xvfb xauth
  # Browser end-to-end tests look at the client's X windows and type into them
  x11-utils x11-xserver-utils xdotool
  # ... and let the engine trust the test servers' authority (certutil)
  libnss3-tools
  # Demo screenshot of the X screen (import -window root) and its window
  # shadow image (convert)
  imagemagick
  # Chinese texts of the client's and the updater's dialogs and windows, and
  # of the plug-ins' windows: a CJK font, or they show as empty boxes
  fonts-wqy-zenhei
  # Default plug-in: screenshots over XCB, JPEG encoding
  libxcb1-dev libjpeg-dev
  # Browser host: the keyboard lock's key grabs through Qt's X11 connection
  libqt5x11extras5-dev
  # Browser host: the page proxy's name look-ups, which it can cancel (c-ares)
  libc-ares-dev
  # Installer plug-ins: the desktop user of the active seat (sd-login)
  libsystemd-dev
  # Microphone capture: PulseAudio and ALSA backends; a private PulseAudio
  # daemon for the capture tests
  libpulse-dev libasound2-dev pulseaudio pulseaudio-utils
  # Player library: demux, decode and resample lesson videos (HLS, MP4; H.264,
  # AAC, MJPEG); its tests make their media with the same libraries
  libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev libswresample-dev
  # Tool plug-in: PDF files (libharu); tests read them back with poppler's tools
  libhpdf-dev poppler-utils
  # Tool plug-in: the monitor that holds the active window (RandR), and
  # NVIDIA's memory figures through a window-less GL context (EGL)
  libxcb-randr0-dev libegl-dev libopengl-dev
  # Face effects: a hidden GL 2.1 context (GLFW, GLEW) on Mesa's software renderer
  libglfw3-dev libglew-dev libgl1-mesa-dri
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
