#!/usr/bin/env bash
# The suite's main job on a Debian 12 machine: builds the programs, then starts the card-reader service and
# the tray program in a sandbox machine root (sandbox/ in this folder) and shows their logs as they are
# written. The tray runs on the user's display when DISPLAY is set, otherwise on an Xvfb display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUQ_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
for program in service/vuq tray/program/vuqtray; do
  if [ ! -x "build/release/$program" ]; then
    echo "The program $program is not part of this build." >&2
    exit 1
  fi
done
exec tools/sandbox-run.sh build/release sandbox
