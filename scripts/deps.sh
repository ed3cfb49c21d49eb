#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages the build and the tests need, when any is missing.
set -euo pipefail

packages=(
  build-essential g++ g++-multilib qemu-user cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev zlib1g-dev libspdlog-dev libsodium-dev
  iproute2 procps python3
  qt6-base-dev qt6-qpa-plugins libx11-dev libxtst-dev
  fonts-dejavu-core xvfb xauth trayer
  valgrind
  systemd dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
