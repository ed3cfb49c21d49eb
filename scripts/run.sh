#!/usr/bin/env bash
# The suite's main job on a Debian 12 machine: installs what the build needs, builds the programs, then runs
# the card-reader service, the tray program and the demo POS window in a sandbox machine root (sandbox/ in
# this folder), with the gateway emulator as the transaction gateway.
#   scripts/run.sh [--demo] [--gateway HOST:PORT]
# Without --demo the tray and the POS window run on the user's display when DISPLAY is set, otherwise on an
# Xvfb display of their own, and the logs are shown as they are written until Ctrl-C: Pay by card in the POS
# window opens the tray's input form, where a test card is swiped or typed, and the gateway's token is typed
# into the POS window. --demo plays one transaction by itself on an Xvfb display of its own, prints what the
# POS window received, writes screenshots of the input form and the POS window into sandbox/screenshots,
# stops everything and exits 0 (1 with the step that failed). --gateway, or a gateway stored in the sandbox's
# registry, replaces the emulator (see tools/sandbox-run.sh). VUQ_JOBS: the number of build jobs (default: the
# number of processors).
# The build runs here; the sandbox's programs run in a network namespace of their own where the machine
# allows it, else with the service kept to loopback (tools/sandbox-run.sh says which).
set -euo pipefail
cd "$(dirname "$0")/.."
options=()
while [ $# -gt 0 ]; do
  case $1 in
    --demo) options+=("$1"); shift ;;
    --gateway) [ $# -ge 2 ] || { echo "--gateway wants HOST:PORT" >&2; exit 2; }; options+=("$1" "$2"); shift 2 ;;
    *) echo "usage: $0 [--demo] [--gateway HOST:PORT]" >&2; exit 2 ;;
  esac
done
jobs=${VUQ_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "VUQ_JOBS must be a number of jobs, not \"$jobs\"" >&2; exit 2; }
scripts/deps.sh build
# Built as the production tree is (-O2 -g, see README.md), with warnings as errors.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUQ_TESTS=OFF -DVUQ_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"
for program in service/vuq tray/program/vuqtray tools/vuq-demopos lib/libVuqRun64.so; do
  if [ ! -e "build/release/$program" ]; then
    echo "The program $program is not part of this build." >&2
    exit 1
  fi
done
exec tools/sandbox-run.sh "${options[@]}" build/release sandbox
