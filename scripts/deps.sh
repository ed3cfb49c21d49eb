#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that are missing.
#   scripts/deps.sh          what the build, the main job and the tests need (scripts/test.sh)
#   scripts/deps.sh build    only what the build and the main job need (scripts/run.sh)
# One package a line.
set -euo pipefail

# The build of the programs (the 32-bit invoke library too; the distribution's hardening flags from
# dpkg-buildflags, the package's maintainer scripts from debhelper's snippets), and the main job's sandbox
# display.
build=(
  build-essential
  g++
  g++-multilib
  cmake
  ninja-build
  clang-format
  pkg-config
  libsodium-dev
  python3
  qt6-base-dev
  qt6-qpa-plugins
  libx11-dev
  libxtst-dev
  fonts-dejavu-core
  xvfb
  xauth
  trayer
  dpkg-dev
  debhelper
)

# The tests, the fuzz targets, the benchmarks and the package checks (the system test's container: mmdebstrap
# and systemd-nspawn).
test=(
  qemu-user
  clang
  libclang-rt-14-dev
  libgtest-dev
  libgmock-dev
  googletest
  libbenchmark-dev
  libssl-dev
  zlib1g-dev
  libspdlog-dev
  mold
  iproute2
  procps
  valgrind
  systemd
  lintian
  mmdebstrap
  systemd-container
)

case ${1:-all} in
  build) packages=("${build[@]}") ;;
  all) packages=("${build[@]}" "${test[@]}") ;;
  *) echo "usage: $0 [build]" >&2; exit 2 ;;
esac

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
