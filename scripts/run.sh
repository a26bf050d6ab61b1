#!/usr/bin/env bash
# Installs what is missing, builds the program, its supervisor and the bus simulator (not the
# tests), and starts the program on a simulated plant: the 1-Wire bus simulator serves six
# DS18B20 (roles 1..6 assigned) warming up slowly, on a pseudo-terminal that the program opens
# as COM1. Everything lives in run/ (a program folder of its own, with its Setting.ini, Log and
# graph images); delete run/ to start afresh.
#
#   bash scripts/run.sh [--speed FACTOR]    FACTOR > 1 runs the heating scenario faster
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

speed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --speed) speed="${2:?--speed needs a number}"; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the run needs: the tests and benchmarks are scripts/test.sh's to build.
cmake --build build -j "$(nproc)" --target stillctl stillctl-supervisor owsim

program="$root/build/src/app/stillctl"
supervisor="$root/build/src/supervisor/stillctl-supervisor"
sim="$root/build/tools/owsim/owsim"
scenario="$root/tools/owsim/scenarios/demo-heating.txt"
dir="$root/run"
[ -x "$program" ] || { echo "run.sh: the program was not built ($program)" >&2; exit 1; }
[ -x "$supervisor" ] || { echo "run.sh: the supervisor was not built ($supervisor)" >&2; exit 1; }

# The program folder is the executable's own folder: give it a copy of its own.
mkdir -p "$dir/ports"
cp -f "$program" "$dir/stillctl"
cp -f "$supervisor" "$dir/stillctl-supervisor"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no graphical display (DISPLAY is not set); start it from a desktop session." >&2
  exit 1
fi

sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT

if [ -x "$sim" ] && [ -f "$scenario" ]; then
  rm -f "$dir/ports/COM1"
  # The simulator writes the settings file (COM1, its sensors with the roles 1..6) only when
  # there is none: later runs keep what the operator changed.
  "$sim" --scenario "$scenario" --link "$dir/ports/COM1" --settings "$dir/Setting.ini" --speed "$speed" \
    >"$dir/owsim.out" 2>"$dir/owsim.log" &
  sim_pid=$!
  for _ in $(seq 50); do
    [ -L "$dir/ports/COM1" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -L "$dir/ports/COM1" ]; then
    echo "run.sh: the bus simulator did not start (see run/owsim.log); starting without it" >&2
    stop_sim
    sim_pid=""
  else
    echo "run.sh: simulated bus on $(readlink "$dir/ports/COM1") as COM1 (log: run/owsim.log)"
  fi
else
  echo "run.sh: no bus simulator built; the program starts without sensors" >&2
fi

cd "$dir"
status=0
# The restart supervisor starts the program, and starts it again where it was after a crash or
# a hang; it ends when the program is closed. A signal to this script (its terminal closed, a
# kill) is passed on, so that the program ends in order and nothing is left running without
# its simulated bus.
"$dir/stillctl-supervisor" &
sup_pid=$!
trap 'kill -TERM "$sup_pid" 2>/dev/null || true' TERM INT HUP
while kill -0 "$sup_pid" 2>/dev/null; do
  wait "$sup_pid" && status=0 || status=$?
done
exit $status
