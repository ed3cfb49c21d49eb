#!/usr/bin/env bash
# The suite's main job on a Debian 12 machine: builds the programs, then starts the card-reader service
# in a sandbox machine root (sandbox/ in this folder) and shows its log as it is written.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUQ_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
if [ ! -x build/release/service/vuq ]; then
  echo "The service program is not part of this build yet." >&2
  exit 1
fi
exec tools/sandbox-run.sh build/release sandbox
