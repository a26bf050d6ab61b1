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

# CRC-8 of the 1-Wire ROM code (polynomial x^8 + x^5 + x^4 + 1, reflected).
crc8() {
  local crc=0 byte bit
  for byte in "$@"; do
    crc=$(( crc ^ byte ))
    for bit in 1 2 3 4 5 6 7 8; do
      if (( crc & 1 )); then crc=$(( (crc >> 1) ^ 0x8C )); else crc=$(( crc >> 1 )); fi
    done
  done
  echo "$crc"
}

# The ROM code as the settings file stores it: the eight bus-order bytes read as one
# little-endian signed 64-bit number (family code lowest, CRC highest).
rom_id() {
  local family=$1 serial=$(( 16#$2 )) bytes i id
  bytes=("$family")
  for i in 0 1 2 3 4 5; do bytes+=($(( (serial >> (8 * i)) & 0xFF ))); done
  bytes+=("$(crc8 "${bytes[@]}")")
  id=0
  for i in 7 6 5 4 3 2 1 0; do id=$(( (id << 8) | bytes[i] )); done
  echo "$id"
}

# Six sensors, roles 1..6 in the order the scenario lists them.
serials=()
families=()
if [ -f "$scenario" ]; then
  while read -r kw _ model serial _; do
    [ "$kw" = sensor ] || continue
    case "$model" in
      DS18B20) families+=(40) ;;
      DS18S20) families+=(16) ;;
      *) continue ;;
    esac
    serials+=("$serial")
  done < "$scenario"
fi
if [ ${#serials[@]} -lt 6 ]; then
  serials=(00000A1B2C01 00000A1B2C02 00000A1B2C03 00000A1B2C04 00000A1B2C05 00000A1B2C06)
  families=(40 40 40 40 40 40)
fi

# A settings file of its own, written once: later runs keep what the operator changed.
if [ ! -f "$dir/Setting.ini" ]; then
  {
    printf '\xEF\xBB\xBF\r\n[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 6\r\n'
    for n in 1 2 3 4 5 6; do
      printf 'ID_%d = %s\r\nUse_%d = %d\r\n' "$n" "$(rom_id "${families[n-1]}" "${serials[n-1]}")" "$n" "$n"
    done
  } > "$dir/Setting.ini"
fi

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
  "$sim" --scenario "$scenario" --link "$dir/ports/COM1" --speed "$speed" \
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
# a hang; it ends when the program is closed.
"$dir/stillctl-supervisor" || status=$?
exit $status
