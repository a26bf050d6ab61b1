#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build, the non-window tests
# under ASan+UBSan, the threaded tests under TSan, a bounded fuzzing run, the domain tests
# built for Windows and run under Wine, and the Debian packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests

JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Every process this run starts carries this mark in its environment, and a test ends all it
# starts: once the run is over, a process with the mark still alive is a test's leftover (it
# would hold a port or a terminal a later test needs). Other runs on this machine carry marks
# of their own and are left alone. The leftovers are named, ended, and fail the run.
export SC_TEST_RUN="$$.$(date +%s%N)"
leftovers() {
  local proc pid entry stat cwd
  local -a cmd found=()
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    [ "$pid" = "$$" ] && continue
    while IFS= read -r -d '' entry; do
      [ "$entry" = "SC_TEST_RUN=$SC_TEST_RUN" ] || continue
      # Builtins only: a program started here would carry the mark too.
      mapfile -d '' cmd < "$proc/cmdline" 2>/dev/null || true
      [ "${#cmd[@]}" -gt 0 ] || break   # ended meanwhile, or a zombie whose parent is still at it
      read -r stat < "$proc/stat" 2>/dev/null || true
      stat=${stat##*) }
      cwd=$(cd "$proc/cwd" 2>/dev/null && pwd -P)
      found+=("left behind by a test: pid $pid (parent $(set -- $stat; echo "${2:-?}"), in ${cwd:-?}): ${cmd[*]}")
      kill -KILL "$pid" 2>/dev/null || true
      break
    done 2>/dev/null < "$proc/environ"
  done
  [ "${#found[@]}" -eq 0 ] && return 0
  printf '%s\n' "${found[@]}" >&2
  return 1
}
trap 'rc=$?; if ! leftovers; then echo "== FAILED: processes of this run outlived their tests (above)" >&2; rc=1; fi; exit $rc' EXIT

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"

echo "== sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address -DBUILD_UI=OFF -DBUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-asan -j "$JOBS"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DBUILD_UI=OFF -DBUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-tsan -j "$JOBS"
ctest --test-dir build-asan -L nowindow --output-on-failure -j "$JOBS"
if ctest --test-dir build-tsan -L threads -N | grep -q 'Total Tests: [1-9]'; then
  ctest --test-dir build-tsan -L threads --output-on-failure -j "$JOBS"
fi

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZ=ON -DBUILD_UI=OFF -DBUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build build-fuzz -j "$JOBS"
  for f in build-fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    corpus="fuzz/corpus/$(basename "$f")"
    mkdir -p "build-fuzz/corpus-$(basename "$f")"
    "$f" -max_total_time="${FUZZ_SECONDS:-60}" -rss_limit_mb=2048 "build-fuzz/corpus-$(basename "$f")" \
      $( [ -d "$corpus" ] && echo "$corpus" ) 2>&1 | tail -n 3
  done
fi

echo "== windows: the domain libraries and their tests built with MinGW-w64, run under Wine"
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DDOMAIN_ONLY=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATIVE_BUILD="$PWD/build" >/dev/null
cmake --build build-win -j "$JOBS"
# The tests share one Wine server that stays for the whole stage (tests/wine/wine-run.sh).
timeout 600 ctest --test-dir build-win -L wine --output-on-failure -j "$JOBS" --timeout 120

echo "== tests"
ctest --test-dir build --output-on-failure -j "$JOBS"

echo "== package"
timeout 300 bash packaging/check_package.sh build
