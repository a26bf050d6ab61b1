# Sourced by the test scripts that need a real X server. start_xvfb DIR [WxHxD]: starts Xvfb (a
# 1280x1024x24 screen unless given), which picks
# a free display number itself and writes it into DIR/display once it accepts clients; appends
# its pid to the caller's array `pids`, exports DISPLAY and the xcb platform (the test run sets
# the offscreen one for the in-process window tests). Ends the script when Xvfb does not start.
start_xvfb() {
  rm -f "$1/display"
  Xvfb -displayfd 3 -screen 0 "${2:-1280x1024x24}" -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  if [ ! -s "$1/display" ]; then echo "Xvfb did not start"; cat "$1/xvfb.log"; exit 1; fi
  export DISPLAY=":$(head -1 "$1/display")"
  export QT_QPA_PLATFORM=xcb
}
