#!/usr/bin/env bash
# Runs one fuzz target for a fixed time over a copy of its corpus:  scripts/fuzz.sh <name> [seconds]
# <name> is a file fuzz/<name>_fuzz.cpp; new inputs found go to build/fuzz-work/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/fuzz.sh <name> [seconds]}
seconds=${2:-60}
scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUQ_FUZZ=ON >/dev/null
cmake --build build/fuzz --target "${name}_fuzz"
mkdir -p "build/fuzz-work/$name"
"build/fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" "build/fuzz-work/$name" "fuzz/corpus/$name"
