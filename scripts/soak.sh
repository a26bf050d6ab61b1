#!/usr/bin/env bash
# Soak run: the real program for an hour (or --minutes N) on the bus simulator, with faults
# injected at random one after another: the power-on 85.0, CRC errors, noise, absent sensors,
# no presence, a dead receive line, a short, latency, and the adapter's terminal removed and
# made again. Every 30 s it samples the program's memory (RSS), threads and open files. At the
# end it checks that the program never stopped, that memory, threads and files stayed flat,
# that the temperature log has a line at least every SavesSec ticks, that every fault left the
# log lines it must leave (and no others), and that the program ends in order.
#
#   bash scripts/soak.sh [--minutes N] [--seed S] [--dir FOLDER]
#   bash scripts/soak.sh --check FOLDER     only the checks, again, on a finished run's folder
#
# Needs a build (it builds stillctl and owsim into build/ if they are missing). The run's folder
# (program folder, logs, scenario, samples, report) is kept and named at the end; the exit
# status is 0 when every check held.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

minutes=60
seed=$RANDOM
dir=""
check_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="${2:?--minutes needs a number}"; shift 2 ;;
    --seed) seed="${2:?--seed needs a number}"; shift 2 ;;
    --dir) dir="${2:?--dir needs a folder}"; shift 2 ;;
    --check) dir="${2:?--check needs a folder}"; check_only=1; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ "$minutes" =~ ^[0-9]+$ ]] && [ "$minutes" -ge 5 ] || { echo "soak.sh: --minutes must be 5 or more" >&2; exit 2; }

names=(tsa condenser column still mash sensor6)
kinds=(power-on crc stray vanish no-presence dead-rx held-low echo-delay unplug)
saves_sec=10
sim_pid="" ctl_pid=""
if (( ! check_only )); then
program="$root/build/src/app/stillctl"
sim="$root/build/tools/owsim/owsim"
if [ ! -x "$program" ] || [ ! -x "$sim" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
  cmake --build build -j "$(nproc)" --target stillctl owsim || exit 1
fi
[ -n "$dir" ] || dir=$(mktemp -d -t stillctl-soak.XXXXXX)
mkdir -p "$dir/plant/ports"
cp -f "$program" "$dir/plant/stillctl"
total=$(( minutes * 60 ))
RANDOM=$seed

# ---- the plant: six DS18B20 for roles 1..6 (the simulator writes their settings) ----------------
rm -f "$dir/plant/Setting.ini"

# ---- the scenario: temperatures wandering within safe bounds, faults one after another -------
lo=(180 150 700 600 200 200)   # tenths; never 85.0 and far from every limit
hi=(250 300 790 840 300 400)
scenario="$dir/scenario.txt"
faults="$dir/faults.txt"       # kind start end role (0: the whole bus)
{
  echo "# soak: seed $seed, $minutes minutes"
  for n in 0 1 2 3 4 5; do echo "sensor ${names[n]} DS18B20 00000A1B2C0$((n + 1))"; done
  for (( t = 0; t <= total; t += 60 )); do
    line="at $t"
    for n in 0 1 2 3 4 5; do
      v=$(( lo[n] + RANDOM % (hi[n] - lo[n] + 1) ))
      line+=" ${names[n]}=$(( v / 10 )).$(( v % 10 ))"
    done
    echo "$line"
  done
} > "$scenario"
: > "$faults"
t=40
while (( t < total - 90 )); do
  kind=${kinds[RANDOM % ${#kinds[@]}]}
  role=$(( 1 + RANDOM % 6 ))
  name=${names[role - 1]}
  case "$kind" in
    power-on)    dur=2;  echo "at $t vanish $name";               echo "at $(( t + dur )) return $name" ;;
    crc)         dur=$(( 20 + RANDOM % 40 )); echo "at $t fault crc $name on"; echo "at $(( t + dur )) fault crc $name off" ;;
    vanish)      dur=$(( 20 + RANDOM % 40 )); echo "at $t vanish $name";       echo "at $(( t + dur )) return $name" ;;
    stray)       dur=1;  role=0; echo "at $t fault stray $(( 1 + RANDOM % 40 ))" ;;
    no-presence|dead-rx|held-low)
                 dur=$(( 30 + RANDOM % 40 )); role=0; echo "at $t fault $kind on"; echo "at $(( t + dur )) fault $kind off" ;;
    echo-delay)  dur=$(( 30 + RANDOM % 60 )); role=0; echo "at $t fault echo-delay $(( 4 + RANDOM % 21 ))"; echo "at $(( t + dur )) fault echo-delay 0" ;;
    unplug)      dur=$(( 5 + RANDOM % 15 )); role=0; echo "at $t unplug";             echo "at $(( t + dur )) plug" ;;
  esac >> "$scenario"
  echo "$kind $t $(( t + dur )) $role" >> "$faults"
  t=$(( t + dur + 30 + RANDOM % 40 ))
done

# ---- run --------------------------------------------------------------------------------------
cleanup() {
  [ -n "$ctl_pid" ] && kill -0 "$ctl_pid" 2>/dev/null && kill -KILL "$ctl_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null && kill "$sim_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

sod() { date +%s; }
"$sim" --scenario "$scenario" --link "$dir/plant/ports/COM1" --settings "$dir/plant/Setting.ini" \
  >"$dir/owsim.out" 2>"$dir/owsim.log" &
sim_pid=$!
t0=$(sod)
for _ in $(seq 50); do [ -L "$dir/plant/ports/COM1" ] && break; sleep 0.1; done
[ -L "$dir/plant/ports/COM1" ] || { echo "soak.sh: the simulator did not start (see $dir/owsim.log)" >&2; exit 1; }
# The simulator's settings file, with what the checks below rely on pinned: a temperature line
# every 10 ticks and the log's checks on.
set_key() {
  grep -q "^$1 = " "$dir/plant/Setting.ini" || { echo "soak.sh: the settings file has no $1" >&2; exit 1; }
  sed -i "s/^$1 = .*/$1 = $2\r/" "$dir/plant/Setting.ini"
}
for kv in CheckSavesSec=1 SavesSec=$saves_sec CheckModify=1 Modify=50 CheckMaxTermo=1 MaxTermo=1000 CheckSensorErr=1; do
  set_key "${kv%%=*}" "${kv#*=}"
done
(cd "$dir/plant" && QT_QPA_PLATFORM=offscreen exec ./stillctl) >"$dir/stillctl.out" 2>&1 &
ctl_pid=$!
echo "soak.sh: $minutes min, seed $seed, $(wc -l < "$faults") faults; folder $dir; program $ctl_pid"

sample() {  # elapsed rss_kb threads fds pooled
  local st="/proc/$ctl_pid/status"
  [ -r "$st" ] || return 1
  echo "$(( $(sod) - t0 )) $(awk '/^VmRSS:/ {print $2}' "$st") $(awk '/^Threads:/ {print $2}' "$st") $(ls "/proc/$ctl_pid/fd" | wc -l) $(cat /proc/"$ctl_pid"/task/*/comm 2>/dev/null | grep -c '^Thread (pooled)$')"
}
echo "elapsed_s rss_kb threads fds pooled" > "$dir/samples.txt"
stopped=""
while (( $(sod) - t0 < total )); do
  if ! kill -0 "$ctl_pid" 2>/dev/null; then stopped="the program stopped after $(( $(sod) - t0 )) s"; break; fi
  sample >> "$dir/samples.txt"
  for _ in $(seq 30); do (( $(sod) - t0 < total )) || break; sleep 1; done
done
kill -0 "$ctl_pid" 2>/dev/null && sample >> "$dir/samples.txt"
cpu=$(awk '{print ($14 + $15) / 100}' "/proc/$ctl_pid/stat" 2>/dev/null)
threads_at_end=$(cat /proc/"$ctl_pid"/task/*/comm 2>/dev/null | sort | uniq -c | awk '{n = $1; $1 = ""; printf "%s%s x%d", sep, substr($0, 2), n; sep = ", "}')

exit_code=""
if kill -0 "$ctl_pid" 2>/dev/null; then
  kill -TERM "$ctl_pid"
  for _ in $(seq 100); do kill -0 "$ctl_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$ctl_pid" 2>/dev/null; then exit_code=timeout; else wait "$ctl_pid"; exit_code=$?; fi
  ctl_pid=""
fi
kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=""
declare -p minutes total seed t0 stopped exit_code cpu threads_at_end > "$dir/run.env"
fi

# ---- checks -----------------------------------------------------------------------------------
# shellcheck disable=SC1091
source "$dir/run.env" || exit 1
faults="$dir/faults.txt"
fail=0
report="$dir/report.txt"
: > "$report"
say() { echo "$*" | tee -a "$report"; }
bad() { say "FAIL: $*"; fail=1; }

say "soak: $minutes min, seed $seed, $(wc -l < "$faults") faults"
[ -z "$stopped" ] || bad "$stopped"
if [ -z "$stopped" ]; then
  [ "$exit_code" = 0 ] || bad "the program did not end in order on SIGTERM (exit code $exit_code)"
fi

# Samples: the first minutes fill caches, and Qt's pool of worker threads (at most one per
# processor, one event descriptor each, an idle one ends after 30 s) grows as it is used; so
# the pool is held to the number of processors, the program's own threads and files (the pool's
# taken off) to their count a minute in, and the second half's memory to the first half's:
# at most 4 MiB more. A sample taken while the adapter was away has the port closed.
half=$(( total / 2 ))
cores=$(nproc)
peaks() { awk -v a="$1" -v b="$2" 'NR > 1 && $1 >= a && $1 < b {if ($2 > r) r = $2; if ($3 - $5 > t) t = $3 - $5; if ($4 - $5 > f) f = $4 - $5; if ($5 > p) p = $5} END {print r, t, f, p}' "$dir/samples.txt"; }
read -r rss0 thr0 fds0 pool0 < <(peaks 60 "$half")
read -r rss1 thr1 fds1 pool1 < <(peaks "$half" $(( total + 60 )))
read -r _ rssS thrS fdsS _ < <(awk 'NR == 2' "$dir/samples.txt")
read -r _ rssE thrE fdsE poolE < <(tail -n 1 "$dir/samples.txt")
samples=$(( $(wc -l < "$dir/samples.txt") - 1 ))
say "samples: $samples; first RSS ${rssS:-?} kB, threads ${thrS:-?}, files ${fdsS:-?}; last RSS ${rssE:-?} kB, threads ${thrE:-?} (${poolE:-?} of Qt's pool), files ${fdsE:-?}; CPU ${cpu:-?} s"
say "highest from 60 s to half-time: RSS ${rss0:-?} kB, own threads ${thr0:-?}, own files ${fds0:-?}, pool ${pool0:-?}; in the second half: RSS ${rss1:-?} kB, own threads ${thr1:-?}, own files ${fds1:-?}, pool ${pool1:-?}"
[ -n "$threads_at_end" ] && say "threads at the end: $threads_at_end"
if [ -n "${rss0:-}" ] && [ -n "${rss1:-}" ]; then
  (( rss1 - rss0 <= 4096 )) || bad "memory grew from $rss0 kB to $rss1 kB"
  (( thr1 <= thr0 )) || bad "the program's own threads went from $thr0 to $thr1"
  (( fds1 <= fds0 )) || bad "the program's own open files went from $fds0 to $fds1"
  (( pool1 <= cores )) || bad "Qt's worker pool has $pool1 threads, more than the $cores processors"
else
  bad "too few samples"
fi

info=$(ls "$dir"/plant/Log/*.log 2>/dev/null | grep -v '/Termo_' | head -n 1)
termo=$(ls "$dir"/plant/Log/Termo_*.log 2>/dev/null | head -n 1)
[ -n "$termo" ] || { bad "no temperature log in $dir/plant/Log"; exit 1; }
[ -n "$info" ] || { info="$dir/no-messages.log"; : > "$info"; }

# The temperature log as "elapsed c1 c2 c3 c4 c5 c6", a cell being a temperature in tenths,
# E (error), N (no reading) or U (no sensor). Clock times are taken as seconds of the day.
t0sod=$(( 10#$(date -d "@$t0" +%H) * 3600 + 10#$(date -d "@$t0" +%M) * 60 + 10#$(date -d "@$t0" +%S) ))
LC_ALL=C awk -v t0="$t0sod" '
  { if (NR == 1 && substr($0, 1, 3) == "\357\273\277") $0 = substr($0, 4)
    sub(/\r$/, "")
    if ($0 !~ /^\[[0-9][0-9]\/[0-9][0-9]\/[0-9][0-9][0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\]  d1 /) { print "BAD " NR; next }
    s = substr($0, 13, 2) * 3600 + substr($0, 16, 2) * 60 + substr($0, 19, 2) - t0
    if (s < -3600) s += 86400
    out = s
    for (n = 1; n <= 6; n++) {
      a = index($0, "d" n " ")
      b = n < 6 ? index($0, "d" (n + 1) " ") : length($0) + 1
      cell = substr($0, a + 3, b - a - 3); sub(/ +$/, "", cell)
      if (cell ~ /^-?[0-9]+\.[0-9] °C$/) { split(cell, p, /[. ]/); v = p[1] * 10 + (p[1] ~ /^-/ ? -p[2] : p[2]) }
      else if (cell == "ошибка") v = "E"; else if (cell == "нет данных") v = "N"; else if (cell == "не назначен") v = "U"; else v = "?"
      out = out " " v
    }
    print out }' "$termo" > "$dir/termo.txt"
lines=$(wc -l < "$dir/termo.txt")
grep -q '^BAD\|?' "$dir/termo.txt" && bad "malformed temperature-log lines: $(grep -c '^BAD\|?' "$dir/termo.txt")"
gaps=$(awk -v max=$(( saves_sec + 1 )) 'NR > 1 && $1 - prev > max {n++; if (n <= 5) print prev " -> " $1} {prev = $1} END {if (n) print n " gaps"}' "$dir/termo.txt")
[ -z "$gaps" ] || bad "temperature-log lines further apart than $saves_sec ticks: $gaps"
last=$(grep -v '^BAD' "$dir/termo.txt" | tail -n 1 | cut -d' ' -f1)
[[ "$last" =~ ^-?[0-9]+$ ]] || last=-1
(( last >= total - saves_sec - 2 )) || bad "the last temperature line is at $last s of $total"
grep -q ' 850\( \|$\)' "$dir/termo.txt" && bad "a power-on 85.0 reached the temperature log"
say "temperature log: $lines lines checked (first at $(head -n 1 "$dir/termo.txt" | cut -d' ' -f1) s, last at $last s)"

# What each fault must leave. errors_in FROM TO ROLE: a line in the window with ROLE (0: all six)
# in error; clean_in FROM TO: a line in the window with six temperatures.
errors_in() { awk -v a="$1" -v b="$2" -v r="$3" '$1 >= a && $1 <= b { if (r == 0 ? ($2 $3 $4 $5 $6 $7 == "EEEEEE") : $(r + 1) == "E") f = 1 } END {exit !f}' "$dir/termo.txt"; }
no_errors_in() { awk -v a="$1" -v b="$2" '$1 >= a && $1 <= b && / E/ {f = 1} END {exit f}' "$dir/termo.txt"; }
clean_in() { awk -v a="$1" -v b="$2" '$1 >= a && $1 <= b && !/ [ENU?]/ {f = 1} END {exit !f}' "$dir/termo.txt"; }
unplugs=0 alarm_expected=0 checked=0
declare -A count
mapfile -t flist < "$faults"
for i in "${!flist[@]}"; do
  read -r kind s e role <<< "${flist[i]}"
  next=$total
  [ $(( i + 1 )) -lt ${#flist[@]} ] && next=$(awk '{print $2}' <<< "${flist[i + 1]}")
  count[$kind]=$(( ${count[$kind]:-0} + 1 ))
  case "$kind" in
    no-presence|dead-rx|held-low)
      errors_in "$s" $(( e + 5 )) 0 || bad "$kind $s-$e s: no line with every sensor in error"
      alarm_expected=1 ;;
    crc|vanish)
      errors_in "$s" $(( e + 5 )) "$role" || bad "$kind of role $role $s-$e s: no line with it in error"
      (( role <= 2 )) && alarm_expected=1 ;;
    echo-delay)
      no_errors_in $(( s + 2 )) "$e" || bad "latency $s-$e s: a sensor went into error" ;;
    unplug) unplugs=$(( unplugs + 1 )) ;;
  esac
  # Readings back after every fault, before the next one.
  if (( next - e >= saves_sec + 12 )); then
    clean_in $(( e + 8 )) "$next" || bad "$kind $s-$e s: no line with six readings before $next s"
  fi
  checked=$(( checked + 1 ))
done
summary=""
for k in "${kinds[@]}"; do summary+=" $k ${count[$k]:-0},"; done
say "faults checked: $checked:${summary%,}"

# The message log: the port lost and found again once per unplug, in turn; the alarm once,
# when a safety sensor went into error; nothing else.
LC_ALL=C sed -e 's/^\xEF\xBB\xBF//' -e 's/\r$//' -e 's/^\[[^]]*\]  //' "$info" > "$dir/messages.txt"
lost=$(grep -cx 'Потеряна связь с портом COM1' "$dir/messages.txt")
found=$(grep -cx 'Связь с портом COM1 восстановлена' "$dir/messages.txt")
(( lost == unplugs && found == unplugs )) || bad "$unplugs unplugs, but $lost lines of a lost port and $found of it found again"
order=$(grep -x 'Потеряна связь с портом COM1\|Связь с портом COM1 восстановлена' "$dir/messages.txt" | awk '{k = /^Потеряна/ ? "L" : "F"; if (k == prev) bad = 1; prev = k} END {print bad ? "bad" : "ok"}')
[ "$order" = ok ] || bad "lost and found lines do not alternate"
a1=$(grep -cx 'Обнаружена ошибка датчика 1 (ав. ТСА)!' "$dir/messages.txt")
a2=$(grep -cx 'Обнаружена ошибка датчика 2 (ав. Конденсатор)!' "$dir/messages.txt")
blk=$(grep -cx "Работа колонок 'Ректификация' и 'Дистилляция' заблокирована до перезапуска программы!" "$dir/messages.txt")
if (( alarm_expected )); then
  (( blk == 1 && a1 + a2 >= 1 && a1 <= 1 && a2 <= 1 )) || bad "alarm lines: sensor 1 $a1, sensor 2 $a2, block $blk (expected one block line)"
else
  (( blk == 0 && a1 == 0 && a2 == 0 )) || bad "an alarm without a fault of a safety sensor"
fi
others=$(grep -vxF -e 'Потеряна связь с портом COM1' -e 'Связь с портом COM1 восстановлена' \
  -e 'Обнаружена ошибка датчика 1 (ав. ТСА)!' -e 'Обнаружена ошибка датчика 2 (ав. Конденсатор)!' \
  -e "Работа колонок 'Ректификация' и 'Дистилляция' заблокирована до перезапуска программы!" "$dir/messages.txt" | sort | uniq -c)
[ -z "$others" ] || bad "unexpected message-log lines:
$others"
say "message log: $(wc -l < "$dir/messages.txt") lines checked (port lost $lost, found again $found, alarm lines $(( a1 + a2 + blk )))"

if (( fail )); then say "soak: FAILED (folder $dir)"; else say "soak: all checks held (folder $dir)"; fi
exit $fail
