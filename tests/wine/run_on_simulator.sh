#!/usr/bin/env bash
# Runs a Windows program under Wine with its COMn on the bus simulator:
#   run_on_simulator.sh OWSIM WINE_RUN N SCENARIO PROGRAM [ARGS...]
# A Wine prefix of its own in a temporary folder; Wine's port map (HKLM\Software\Wine\Ports)
# names COMn by a link that the simulator points at its pseudo-terminal. The map must be in
# place before Wine starts its device manager: a dosdevices/comN link made by hand is
# overwritten by the ports Wine finds itself (COM1 is /dev/ttyS0 on most machines), which is
# why a first try saw the bytes go to the wrong device. SC_SIM_PORT tells the program the name;
# SC_OWSIM_ARGS adds arguments to the simulator's (--realtime).
set -euo pipefail
owsim=$1 wine_run=$2 n=$3 scenario=$4
shift 4

tmp=$(mktemp -d)
export SC_WINEPREFIX="$tmp/prefix"
sim=""
finish() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  "$wine_run" --server -w >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap finish EXIT

# Each session's server is started here, quiet and without lingering (-p0), and the next
# session begins only when the last one has ended.
"$wine_run" --server -p0 >/dev/null 2>&1
"$wine_run" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$tmp/ports/COM$n" /f >/dev/null 2>&1
"$wine_run" --server -w >/dev/null 2>&1

# shellcheck disable=SC2086
"$owsim" ${SC_OWSIM_ARGS:-} --scenario "$scenario" --link "$tmp/ports/COM$n" >"$tmp/owsim.out" 2>"$tmp/owsim.err" &
sim=$!
for _ in $(seq 100); do [ -L "$tmp/ports/COM$n" ] && break; sleep 0.05; done
[ -L "$tmp/ports/COM$n" ] || { echo "the simulator did not start:"; cat "$tmp/owsim.err"; exit 1; }

"$wine_run" --server -p0 >/dev/null 2>&1
SC_SIM_PORT="COM$n" "$wine_run" "$@"
