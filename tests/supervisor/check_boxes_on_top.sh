#!/usr/bin/env bash
# The supervisor's boxes on a bare X server (Xvfb, no window manager, where nothing keeps a
# window on top): after a fatal signal the "starting again" box stands over the new main window
# of the controller, and once the supervisor gives up, its give-up box is a box of its own, over
# the first one.
# Usage: check_boxes_on_top.sh STILLCTL STILLCTL-SUPERVISOR
set -u
for tool in Xvfb xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: run scripts/setup.sh --tests"; exit 1
  fi
done
dir=$(mktemp -d)
pids=()
sup=""
cleanup() {
  if [ -n "$sup" ] && kill -0 "$sup" 2>/dev/null; then
    kill "$sup"
    for _ in $(seq 100); do kill -0 "$sup" 2>/dev/null || break; sleep 0.1; done
    pkill -KILL -P "$sup" 2>/dev/null
    kill -KILL "$sup" 2>/dev/null
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
cp "$1" "$dir/stillctl"
cp "$2" "$dir/stillctl-supervisor"

. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb "$dir"

# The mapped top-level windows, topmost first, as "id pid".
windows() {
  xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | while read -r w; do
    xwininfo -id "$w" 2>/dev/null | grep -q 'IsViewable' || continue
    echo "$w $(xprop -id "$w" _NET_WM_PID 2>/dev/null | sed -n 's/.*= *//p')"
  done
}
controller() { pgrep -P "$sup" -x stillctl | head -1; }
# Waits for a controller other than $1 with its window mapped; prints its pid.
new_controller() {
  for _ in $(seq 200); do
    c=$(controller)
    if [ -n "$c" ] && [ "$c" != "$1" ] && windows | grep -q " $c\$"; then echo "$c"; return 0; fi
    sleep 0.1
  done
  return 1
}

(cd "$dir" && exec ./stillctl-supervisor ./stillctl >"$dir/out.txt" 2>&1) &
sup=$!
ctl=$(new_controller "") || { echo "the controller's window never appeared"; cat "$dir/out.txt"; exit 1; }

fail=0
kill -SEGV "$ctl"
ctl=$(new_controller "$ctl") || { echo "no new controller after SIGSEGV"; cat "$dir/out.txt"; exit 1; }
sleep 1.5  # the new main window has come up meanwhile
read -r top toppid < <(windows | head -1)
if [ "$toppid" != "$sup" ]; then
  echo "after the restart the topmost window is $top of process $toppid, not the supervisor's box"; windows; fail=1
fi
restartBox=$top

# Four more restarts, then the end that makes the supervisor give up.
for _ in 1 2 3 4; do
  kill -SEGV "$ctl"
  ctl=$(new_controller "$ctl") || { echo "no new controller after SIGSEGV"; cat "$dir/out.txt"; exit 1; }
done
kill -SEGV "$ctl"
for _ in $(seq 100); do grep -q 'больше не перезапускается' "$dir/out.txt" && break; sleep 0.1; done
grep -q 'больше не перезапускается' "$dir/out.txt" || { echo "the supervisor did not give up"; cat "$dir/out.txt"; exit 1; }
sleep 1
boxes=$(windows | grep -c " $sup\$")
read -r top toppid < <(windows | head -1)
if [ "$boxes" -ne 2 ]; then echo "$boxes boxes of the supervisor are up, not the restart box and the give-up box"; windows; fail=1; fi
if [ "$toppid" != "$sup" ] || [ "$top" = "$restartBox" ]; then
  echo "the topmost window is $top of process $toppid, not the give-up box"; windows; fail=1
fi
[ $fail -eq 0 ] && echo "the restart box stands over the new main window, the give-up box of its own over it"
exit $fail
