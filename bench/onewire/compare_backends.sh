#!/usr/bin/env bash
# The POSIX and the Win32 serial backends on the same simulated bus (six sensors and a serial
# number device, echoes at the real character rate): per-sensor time and round trips of one
# acquisition, and a search. The Win32 one runs under Wine, its COM7 mapped to the simulator.
#   bench/onewire/compare_backends.sh [LINUX_BUILD [WINDOWS_BUILD [ROUNDS]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
winbuild=$(cd "${2:-$root/build-win}" && pwd)
rounds=${3:-20}
scenario=$root/tests/wine/six-sensors.txt
owsim=$build/tools/owsim/owsim

tmp=$(mktemp -d)
sim=""
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$tmp"' EXIT

for sleep in "" --no-sleep; do
  echo "== POSIX backend ${sleep:-(sleep)}"
  "$owsim" --realtime --scenario "$scenario" --link "$tmp/ports/COM1" >/dev/null 2>&1 &
  sim=$!
  for _ in $(seq 100); do [ -L "$tmp/ports/COM1" ] && break; sleep 0.05; done
  "$build/bench/onewire/bench_port" --dir "$tmp" --rounds "$rounds" $sleep COM1
  kill "$sim"; wait "$sim" 2>/dev/null || true; sim=""

  echo "== Win32 backend under Wine ${sleep:-(sleep)}"
  SC_OWSIM_ARGS=--realtime bash "$root/tests/wine/run_on_simulator.sh" "$owsim" "$winbuild/wine-run.sh" 7 \
    "$scenario" "$winbuild/bench/onewire/bench_port.exe" --rounds "$rounds" $sleep COM7
done
