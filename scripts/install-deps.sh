#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Works as root on a fresh Debian 12 machine; returns at once when all is installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang-14 libclang-rt-14-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev iproute2
  # foundation
  libspdlog-dev libfmt-dev nlohmann-json3-dev libzmq3-dev cppzmq-dev
  # sensor link and firmware download
  libudev-dev libsdbus-c++-dev libsystemd-dev dbus dbus-daemon zlib1g-dev libssl-dev openssl libcpp-httplib-dev
  # gamepad emulation, debug bundle
  libevdev-dev libzip-dev
  # driver hook kit
  libzydis-dev
  # user interface
  libsdl2-dev libimgui-dev libstb-dev libgl-dev libgl1-mesa-dri libx11-dev libxtst-dev xvfb xauth fonts-roboto-unhinted
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
