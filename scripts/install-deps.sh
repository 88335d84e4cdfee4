#!/usr/bin/env bash
# Installs the Debian packages the build and the application need and, unless called with "app",
# those the tests need too. The tests start their own sound and camera servers; a machine that only
# runs Rimshade gets none of them, so its own sound server stays as it is.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
for_tests=1
[ "${1:-}" = "app" ] && for_tests=0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  # separation engine
  libeigen3-dev libopenblas-openmp-dev libfftw3-dev
  # audio decoding
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  # application
  qt6-base-dev qt6-multimedia-dev libqt6opengl6-dev libgl-dev
  libxkbcommon-dev
  # demo takes: the computer-audio tap (libpulse), camera and microphone capture (Qt's GStreamer backend)
  libpulse-dev libglib2.0-dev libgstreamer1.0-dev gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  # fonts: the bundled faces come from the repo; these cover the symbols (▶ ▲ ▼ ✕ ← →)
  fonts-jetbrains-mono fonts-dejavu-core fonts-symbola
)
test_packages=(
  # test helpers: fixtures, loopback services, headless display, a private sound server
  sox libsox-fmt-all ffmpeg pulseaudio pulseaudio-utils xvfb xauth python3
  # the camera take test: PipeWire's test camera on a private PipeWire server
  pipewire wireplumber gstreamer1.0-pipewire dbus
)
if [ "$for_tests" -eq 1 ]; then packages+=("${test_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
