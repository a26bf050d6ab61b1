#!/usr/bin/env bash
# The real program under a real window manager (openbox on Xvfb): the main window's frame, title
# bar included, stands at the screen's top-left corner, the title bar is on the screen, and a
# drag of the title bar moves the window. Without a window manager none of this can be seen:
# the offscreen platform has no frames.
# Usage: check_window_manager.sh STILLCTL [SCREENSHOT.png]
set -u
program="$1"
shot="${2:-}"
for tool in Xvfb openbox xdotool xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: run scripts/setup.sh --tests"; exit 1
  fi
done
dir=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
cp "$program" "$dir/stillctl"

. "$(dirname "$0")/../support/xvfb.sh"
# A desktop of the given size: Xvfb and openbox on it.
start_desktop() {
  start_xvfb "$dir" "$1"
  openbox >"$dir/openbox.log" 2>&1 &
  pids+=($!)
  # openbox owns the window-manager selection once it runs.
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
}
# Client position on the screen.
client() { xwininfo -id "$id" | sed -n "s/.*Absolute upper-left $1: *\(-\?[0-9]*\).*/\1/p"; }
# The program (with the environment given, if any) and its main window: its id, where its client
# area stands (cx, cy) and the frame around it (fl, fr, ft, fb: left, right, top, bottom).
start_program() {
  (cd "$dir" && exec env "$@" ./stillctl >"$dir/out.txt" 2>&1) &
  pids+=($!)
  id=""
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "Мирдалис" 2>/dev/null | head -1)
    [ -n "$id" ] && xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && break
    sleep 0.1
  done
  if [ -z "$id" ]; then echo "the main window never appeared"; cat "$dir/out.txt"; exit 1; fi
  sleep 0.5
  read -r fl fr ft fb < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= *//; s/,/ /g')
  cx=$(client X); cy=$(client Y)
}
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
  pids=()
}

start_desktop 1280x1024x24
start_program
echo "client at $cx,$cy; frame extents left $fl right $fr top $ft bottom $fb"
[ -n "$shot" ] && command -v import >/dev/null && import -window root "$shot"
fail=0
if [ "$ft" -le 0 ]; then echo "the window has no title bar"; fail=1; fi
if [ $((cx - fl)) -ne 0 ] || [ $((cy - ft)) -ne 0 ]; then
  echo "the frame stands at $((cx - fl)),$((cy - ft)), not at 0,0 (the title bar is off the screen when negative)"
  fail=1
fi

# Drag the title bar: the window follows the mouse.
xdotool mousemove $((cx + 400)) $((cy - ft / 2)) mousedown 1
sleep 0.2
xdotool mousemove $((cx + 450)) $((cy - ft / 2 + 40))
sleep 0.2
xdotool mousemove $((cx + 500)) $((cy - ft / 2 + 80)) mouseup 1
moved=0
for _ in $(seq 30); do
  [ "$(client X)" -eq $((cx + 100)) ] && [ "$(client Y)" -eq $((cy + 80)) ] && { moved=1; break; }
  sleep 0.1
done
if [ $moved -eq 0 ]; then
  echo "a drag of the title bar by 100,80 left the window at $(client X),$(client Y) (was $cx,$cy)"; fail=1
fi
[ $fail -eq 0 ] && echo "the frame stands at 0,0 with its title bar on the screen, and the window moves"

# A screen too small for the fixed layout: 1280 x 800 at a scale factor of 1.5 (1506 x 1026
# device pixels for the window). The window fits the screen, its content scrolls.
stop_all
start_desktop 1280x800x24
start_program QT_SCALE_FACTOR=1.5
cw=$(xwininfo -id "$id" | sed -n 's/.*Width: *\([0-9]*\).*/\1/p')
ch=$(xwininfo -id "$id" | sed -n 's/.*Height: *\([0-9]*\).*/\1/p')
echo "small screen: client ${cw}x${ch} at $cx,$cy"
[ -n "$shot" ] && command -v import >/dev/null && import -window root "${shot%.png}_small.png"
if [ $((cx - fl)) -lt 0 ] || [ $((cy - ft)) -lt 0 ] || [ $((cx + cw + fr)) -gt 1280 ] || [ $((cy + ch + fb)) -gt 800 ]; then
  echo "on a 1280x800 screen at scale 1.5 the window (${cw}x${ch} at $cx,$cy) runs off the screen"; fail=1
fi
[ $fail -eq 0 ] && echo "on a screen too small for it the window fits and its content scrolls"
exit $fail
