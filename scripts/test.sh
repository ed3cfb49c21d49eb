#!/usr/bin/env bash
# Builds and runs every test of the suite on a Debian 12 machine, installing what is missing first.
#   scripts/test.sh            the checks of the sources, then all build trees
#   scripts/test.sh asan ...   only the named steps: checks, asan, tsan, m32, fuzz, system, bench
# checks: the scripts' own tests, no include circle among the units of the production folders, and the
# messages of the commits since the rules hold (scripts/commit-messages), and the format (scripts/format-check).
# The trees live under build/: asan (clang, AddressSanitizer + UndefinedBehaviorSanitizer, warnings as errors:
# unit and integration tests), tsan (clang, ThreadSanitizer: the threaded tests), m32 (gcc -m32: the 32-bit
# invoke library and its tests), fuzz (clang libFuzzer targets over their corpora),
# bench (optimised: benchmarks run once briefly, and the constant-time check of the private-key arithmetic
# under valgrind's memcheck, which cannot run sanitized programs). system: the system test (label system) in
# the bench tree, from the programs of its package on: the package installed and used in a booted Debian 12
# container (tests/system/run.sh). VUQ_JOBS: the number of build jobs and of tests run at once (default: the
# number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(checks asan tsan m32 fuzz system bench)
jobs=${VUQ_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "VUQ_JOBS must be a number of jobs, not \"$jobs\"" >&2; exit 2; }
# The asan tree's tests mostly wait on the programs' own timers (on 2 processors a quarter of them is busy),
# so with fewer than 8 jobs twice as many of them run at once, up to the 8 they run with on larger machines.
asan_jobs=$jobs
[ "$jobs" -ge 8 ] || asan_jobs=$((jobs * 2 < 8 ? jobs * 2 : 8))
# The checking trees are built by clang without optimisation, with line tables only, and each library's
# sources a few at a time (a unity build): the sanitizers' reports keep their file and line, and the build
# takes two fifths of the processor time of gcc at -O1. They link with mold, which takes a third of the
# time of the default linker for each of their test programs.
check=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG"
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON
       -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold)

configure() { # dir, cmake args... [-- build targets...]
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=(--target "$@")
  cmake -S . -B "build/$dir" -G Ninja "${args[@]}" >/dev/null
  cmake --build "build/$dir" -j "$jobs" "${targets[@]}"
}

build_tree() { # tree
  case $1 in
    asan) CC=clang CXX=clang++ configure asan "${check[@]}" -DVUQ_SANITIZE="address;undefined" -DVUQ_WERROR=ON ;;
    tsan) CC=clang CXX=clang++ configure tsan "${check[@]}" -DVUQ_SANITIZE=thread -- threaded_tests ;;
    m32)
      configure m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_UNITY_BUILD=ON \
        -DVUQ_GTEST_FROM_SOURCE=ON -DVUQ_LIBRARY_ONLY=ON -- VuqRun invoke_tests
      ;;
    fuzz) CC=clang CXX=clang++ configure fuzz "${check[@]}" -DVUQ_FUZZ=ON -- fuzz_targets ;;
    bench) configure bench "${bench[@]}" -- bench_targets consttime_targets ;;
    # The system test's programs are the bench tree's: the build of the optimised tree serves both.
    system) configure bench "${bench[@]}" -- system_targets ;;
  esac
}
# The bench tree (a unity build too: three fifths of the processor time of one built file by file).
bench=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON -DVUQ_TESTS=OFF -DVUQ_BENCH=ON -DVUQ_CONSTTIME=ON
       -DVUQ_SYSTEM_TEST=ON)

test_tree() { # tree
  case $1 in
    checks)
      python3 -m unittest discover -s scripts/tests -p '*_test.py'
      scripts/include-circles core platform service tray invoke utilities tools
      scripts/commit-messages
      scripts/format-check
      ;;
    asan)
      # The runtime's tracking of thread-local blocks is off: its guess at an old C library's block header
      # crashes the leak checker at exit where a loaded library's block happens to sit at that offset.
      ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build/asan --output-on-failure -j "$asan_jobs" -LE "fuzz|bench"
      ;;
    tsan)
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
        ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threaded
      ;;
    m32)
      # (Programs.RunOnThisMachine stands for them where 32-bit programs cannot be executed.)
      ctest --test-dir build/m32 --output-on-failure -j "$jobs" -R '^(InvokeRequest|InvokeClient|VuqRunLibrary|Programs)\.'
      ;;
    fuzz) ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz ;;
    system) ctest --test-dir build/bench --output-on-failure -L system -V ;;
    bench)
      ctest --test-dir build/bench --output-on-failure -L consttime
      ctest --test-dir build/bench --output-on-failure -L bench -V
      ;;
  esac
}

for tree in "${trees[@]}"; do
  case $tree in
    checks | asan | tsan | m32 | fuzz | system | bench) ;;
    *) echo "unknown tree: $tree" >&2; exit 2 ;;
  esac
done

# The asan tree's tests spend most of their time waiting on the programs' own timers, so the trees after
# it are built meanwhile, one after another in a process group of their own at the lowest priority: the
# tests keep the processors whenever they ask for them. Each tree's tests start once its build is done,
# its output shown first; the benchmarks wait for every build, so that nothing else runs beside them.
later=() later_pid= system_pid=
stop_later() {
  [ -z "$later_pid" ] || kill -- "-$later_pid" 2>/dev/null || true
  [ -z "$system_pid" ] || kill -- "-$system_pid" 2>/dev/null || true
}
trap stop_later EXIT

start_later() { # trees...
  local t
  for t in "$@"; do rm -f "build/$t.build-log" "build/$t.build-status"; done
  mkdir -p build
  set -m
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    set +e
    for t in "$@"; do
      (set -e; build_tree "$t") >"build/$t.build-log" 2>&1
      echo $? >"build/$t.build-status"
    done
  ) &
  later_pid=$!
  set +m
}

# Waits for the background builds to end; the group's id is forgotten, so that the trap can never signal
# a later group that reuses it.
finish_later() { [ -z "$later_pid" ] || wait "$later_pid" || true; later_pid=; }

# The system test waits mostly on the service's timers and on Debian's archive, so it runs beside the
# other trees' tests once its programs are built, in a process group of its own: first (at the lowest
# priority) its container image is made, then, once the build of its programs is done, the test runs.
# Its output is shown at its step; the benchmarks wait for it, like for every build.
start_system() {
  rm -f build/system.test-log build/system.test-status
  set -m
  (
    set +e
    nice -n 19 tests/system/run.sh --image build/bench/system >build/system.test-log 2>&1
    while [ ! -e build/system.build-status ] && kill -0 "$later_pid" 2>/dev/null; do sleep 1; done
    status=1
    [ "$(cat build/system.build-status 2>/dev/null)" != 0 ] || { test_tree system >>build/system.test-log 2>&1; status=$?; }
    echo $status >build/system.test-status
  ) &
  system_pid=$!
  set +m
}

await_system() {
  while [ ! -e build/system.test-status ] && kill -0 "$system_pid" 2>/dev/null; do sleep 1; done
  wait "$system_pid" || true
  system_pid=
  cat build/system.test-log
  [ "$(cat build/system.test-status 2>/dev/null)" = 0 ] || { echo "the system test failed" >&2; exit 1; }
}

await_build() { # tree
  local status=build/$1.build-status
  while [ ! -e "$status" ] && kill -0 "$later_pid" 2>/dev/null; do sleep 1; done
  [ "$1" != bench ] || finish_later
  cat "build/$1.build-log"
  [ "$(cat "$status" 2>/dev/null)" = 0 ] || { echo "building $1 failed" >&2; exit 1; }
}

for i in "${!trees[@]}"; do
  tree=${trees[$i]}
  echo "=== $tree"
  if [[ " ${later[*]} " == *" $tree "* ]]; then await_build "$tree"; else build_tree "$tree"; fi
  if [ "$tree" = asan ]; then
    for t in "${trees[@]:$((i + 1))}"; do [ "$t" = checks ] || later+=("$t"); done
    [ ${#later[@]} -eq 0 ] || start_later "${later[@]}"
    [[ " ${later[*]} " != *" system "* ]] || start_system
  fi
  if [ "$tree" = system ] && [ -n "$system_pid" ]; then await_system; else test_tree "$tree"; fi
done
finish_later
echo "All tests passed."
