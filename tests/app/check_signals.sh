#!/usr/bin/env bash
# The real program ends on SIGTERM and on SIGINT while start-up's error box is up: the
# acquisition thread cannot be made when the user may start no more processes (prlimit
# --nproc=1), so start-up shows "Не удалось создать поток чтения данных из датчиков." and waits
# for the operator. Root is not held by that limit: as root the program runs as "nobody".
set -u
program="$1"
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT   # a failed or timed-out run leaves no program behind
cp "$program" "$dir/stillctl"
as=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$dir"
  chown -R nobody:nogroup "$dir"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
fail=0
for sig in TERM INT; do
  rm -rf "$dir/Log"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen exec "${as[@]}" prlimit --nproc=1 -- ./stillctl >"$dir/out.txt" 2>&1) &
  pid=$!
  # The error line is logged just before the box is shown.
  for _ in $(seq 100); do
    grep -qs "Не удалось создать поток" "$dir"/Log/*.log && break
    sleep 0.1
  done
  if ! grep -qs "Не удалось создать поток" "$dir"/Log/*.log; then
    echo "SIG$sig: start-up never reached the box"; cat "$dir/out.txt"; fail=1
  fi
  sleep 0.5
  kill -s "$sig" "$pid"
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "SIG$sig did not end the program while start-up's box was up"
    kill -KILL "$pid"
    fail=1
  fi
  wait "$pid" 2>/dev/null
done
[ $fail -eq 0 ] && echo "a termination signal ends the program during start-up"
exit $fail
