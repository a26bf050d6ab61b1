#!/usr/bin/env bash
# Builds the Debian packages from a configured build folder and checks them as an operator's
# computer would meet them: every file in place with sane modes and owners, the maintainer
# scripts, the desktop entries, lintian, and the unpacked controller started offscreen by an
# unprivileged user, which must keep its files in that user's folder and say so in its log.
#
#   bash packaging/check_package.sh <build folder>
set -u
build=$(cd "${1:?usage: check_package.sh <build folder>}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

echo "-- cpack"
cmake --build "$build" >/dev/null || { bad "the build folder does not build"; exit 1; }
if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"; bad "cpack did not make the packages"; exit 1
fi
main_deb=$(ls "$work"/out/stillctl_*.deb 2>/dev/null | head -n 1)
demo_deb=$(ls "$work"/out/stillctl-demo_*.deb 2>/dev/null | head -n 1)
[ -n "$main_deb" ] || { bad "no stillctl_*.deb"; exit 1; }
[ -n "$demo_deb" ] || { bad "no stillctl-demo_*.deb"; exit 1; }

root="$work/root"
mkdir -p "$root"
for deb in "$main_deb" "$demo_deb"; do
  dpkg-deb -x "$deb" "$root" || bad "dpkg-deb -x $(basename "$deb")"
done

echo "-- files"
# path mode package: what an operator's computer must get.
expected=(
  "usr/bin/stillctl 0755 main"
  "usr/bin/owprobe 0755 main"
  "usr/bin/hidprobe 0755 main"
  "lib/udev/rules.d/70-stillctl-output.rules 0644 main"
  "usr/share/applications/stillctl.desktop 0644 main"
  "usr/share/metainfo/stillctl.metainfo.xml 0644 main"
  "usr/share/doc/stillctl/copyright 0644 main"
  "usr/share/doc/stillctl/changelog.Debian.gz 0644 main"
  "usr/bin/owsim 0755 demo"
  "usr/bin/stillctl-demo 0755 demo"
  "usr/share/applications/stillctl-demo.desktop 0644 demo"
  "usr/share/stillctl-demo/demo-heating.txt 0644 demo"
  "usr/share/doc/stillctl-demo/copyright 0644 demo"
  "usr/share/doc/stillctl-demo/changelog.Debian.gz 0644 demo"
)
for page in stillctl owprobe hidprobe; do expected+=("usr/share/man/man1/$page.1.gz 0644 main"); done
for page in owsim stillctl-demo; do expected+=("usr/share/man/man1/$page.1.gz 0644 demo"); done
for size in 16 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/stillctl.png 0644 main")
done
# The restart supervisor ships as soon as its sources are in the tree.
if [ -f "$src/src/supervisor/CMakeLists.txt" ]; then
  expected+=("usr/bin/stillctl-supervisor 0755 main"
             "usr/share/man/man1/stillctl-supervisor.1.gz 0644 main"
             "usr/share/stillctl/autostart/stillctl-supervisor.desktop 0644 main")
fi
for e in "${expected[@]}"; do
  read -r path mode pkg <<<"$e"
  deb=$main_deb; [ "$pkg" = demo ] && deb=$demo_deb
  if ! dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx "\./$path"; then
    bad "$path is not in $(basename "$deb")"; continue
  fi
  got=$(stat -c %a "$root/$path")
  [ "0$got" = "$mode" ] || bad "$path has mode $got, not $mode"
done
# Whatever is in the packages: root's, no set-id bits, nothing writable by others, plain
# files and folders only, binaries stripped.
for deb in "$main_deb" "$demo_deb"; do
  while read -r perms owner _ _ _ path _; do
    [ "$owner" = root/root ] || bad "$path in $(basename "$deb") belongs to $owner"
    case "$perms" in
      drwxr-xr-x|-rw-r--r--|-rwxr-xr-x) ;;
      *) bad "$path in $(basename "$deb") has $perms" ;;
    esac
  done < <(dpkg-deb -c "$deb")
done
for exe in "$root"/usr/bin/*; do
  [ "$(basename "$exe")" = stillctl-demo ] && continue  # a shell script
  file -b "$exe" | grep -q 'ELF.*, stripped' || bad "$(basename "$exe") is not a stripped program: $(file -b "$exe")"
done
grep -q 'ATTRS{idVendor}=="18e0", ATTRS{idProduct}=="5b2a"' "$root/lib/udev/rules.d/70-stillctl-output.rules" ||
  bad "the udev rule does not name the output device"

echo "-- control"
dpkg-deb -e "$main_deb" "$work/control"
for script in postinst postrm; do
  [ "$(stat -c %a "$work/control/$script" 2>/dev/null)" = 755 ] || bad "$script missing or not 0755"
done
grep -q 'udevadm control --reload-rules' "$work/control/postinst" || bad "postinst does not reload the udev rules"
# A package built on a computer without udev still installs: the scripts ask for nothing.
for script in postinst postrm; do
  sh -n "$work/control/$script" || bad "$script is not valid sh"
done
depends=$(dpkg-deb -f "$main_deb" Depends)
for lib in libqt6widgets6 libhidapi-hidraw0 libpng16-16; do
  grep -q "$lib" <<<"$depends" || bad "Depends lacks $lib (dpkg-shlibdeps): $depends"
done
grep -q "stillctl (= $(dpkg-deb -f "$main_deb" Version))" <<<"$(dpkg-deb -f "$demo_deb" Depends)" ||
  bad "stillctl-demo does not depend on this very stillctl"

echo "-- desktop entries"
for entry in "$root"/usr/share/applications/*.desktop "$root"/usr/share/stillctl/autostart/*.desktop; do
  [ -f "$entry" ] || continue
  out=$(desktop-file-validate "$entry" 2>&1) || bad "desktop-file-validate $(basename "$entry"): $out"
  exe=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$root/usr/bin/$exe" ] || bad "$(basename "$entry") starts $exe, which is not in the package"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || bad "$(basename "$entry"): no icon $icon"
done
for key in Name Comment; do
  LC_ALL=C.UTF-8 grep -qP "^$key=.*\\p{Cyrillic}" "$root/usr/share/applications/stillctl.desktop" ||
    bad "the menu entry's $key is not Russian"
done

echo "-- lintian"
# Clean at --pedantic: not one tag (a hardening one included: the build takes dpkg-buildflags'
# flags), but for the first upload's, which has no bug to close.
if ! lintian --pedantic --fail-on error,warning,info,pedantic --suppress-tags initial-upload-closes-no-bugs \
     "$main_deb" "$demo_deb" >"$work/lintian.txt" 2>&1; then
  bad "lintian reports tags"
fi
grep -v '^running with root privileges' "$work/lintian.txt"

echo "-- first start, unprivileged"
# The unpacked program in a folder it may not write, by a user with a home of his own.
home="$work/home"
mkdir -p "$home"
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$home"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
data="$home/.local/share/stillctl"
run_controller() {  # home, user-command prefix...
  local h=$1; shift
  (cd "$h" && exec "$@" env -i HOME="$h" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
     XDG_RUNTIME_DIR="$h/run" "$root/usr/bin/stillctl" >"$h/out.txt" 2>&1) &
  pids+=($!)
}
wait_for_log() {  # folder
  for _ in $(seq 150); do
    compgen -G "$1/Log/*.log" >/dev/null && [ -s "$(ls "$1"/Log/*.log | head -n 1)" ] && return 0
    sleep 0.1
  done
  return 1
}
stop_controller() {  # pid
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then kill -KILL "$1"; bad "the controller did not end on SIGTERM"; fi
  wait "$1" 2>/dev/null
}
install -d -m 700 "$home/run"
[ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$home/run"
run_controller "$home" "${as[@]}"
pid=${pids[-1]}
if wait_for_log "$data"; then
  first=$(ls "$data"/Log/[0-9]*.log | head -n 1)
  line=$(head -n 1 "$first" | sed 's/^\xEF\xBB\xBF//; s/\r$//')
  echo "first log line: $line"
  case "$line" in
    *"Программа установлена в папку $root/usr/bin: настройки, журналы и графики хранятся в папке $data (создан файл настроек по умолчанию)") ;;
    *) bad "the first log line does not say where the files are" ;;
  esac
  [ -f "$data/Setting.ini" ] || bad "no Setting.ini in $data"
else
  bad "no log in $data"; cat "$home/out.txt"
fi
stop_controller "$pid"
# The second start finds its file and says no more than where it is (a second later: the log
# file is named by the second it starts in).
sleep 1.1
run_controller "$home" "${as[@]}"
pid=${pids[-1]}
for _ in $(seq 150); do [ "$(ls "$data"/Log/[0-9]*.log 2>/dev/null | wc -l)" -ge 2 ] && break; sleep 0.1; done
second=$(ls "$data"/Log/[0-9]*.log | tail -n 1)
for _ in $(seq 50); do [ -s "$second" ] && break; sleep 0.1; done
line=$(head -n 1 "$second" | sed 's/^\xEF\xBB\xBF//; s/\r$//')
case "$line" in
  *"хранятся в папке $data") ;;
  *) bad "the second start's first line: $line" ;;
esac
stop_controller "$pid"

# Root (or whoever unpacked the package) may write into its bin folder: still not used.
echo "-- a writable installed folder is not the program folder"
rhome="$work/roothome"
install -d -m 700 "$rhome" "$rhome/run"
run_controller "$rhome"
pid=${pids[-1]}
wait_for_log "$rhome/.local/share/stillctl" || bad "no log in the user's own folder"
stop_controller "$pid"
[ -z "$(ls -A "$root/usr/bin" | grep -vx -e stillctl -e owprobe -e hidprobe -e owsim -e stillctl-supervisor -e stillctl-demo)" ] ||
  bad "files appeared beside the installed program: $(ls "$root/usr/bin")"

if [ -x "$root/usr/bin/stillctl-supervisor" ]; then
  # What the autostart entry runs: the supervisor starts the controller beside it, in the
  # user's folder, and ends it in order when it is itself told to end.
  echo "-- autostart: the supervisor starts the packaged controller"
  shome="$work/superhome"
  install -d -m 700 "$shome" "$shome/run"
  [ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$shome"
  exe=$(sed -n 's/^Exec=//p' "$root/usr/share/stillctl/autostart/stillctl-supervisor.desktop")
  (cd "$shome" && exec "${as[@]}" env -i HOME="$shome" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
     XDG_RUNTIME_DIR="$shome/run" "$root/usr/bin/$exe" >"$shome/out.txt" 2>&1) &
  pids+=($!)
  pid=${pids[-1]}
  wait_for_log "$shome/.local/share/stillctl" || { bad "the supervisor's controller wrote no log"; cat "$shome/out.txt"; }
  stop_controller "$pid"
  # Only this run's unpacked controller can have this path (a folder of our own).
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$root/usr/bin/stillctl" ] && bad "the controller outlived its supervisor"
  done
fi

# The demo as its menu entry starts it: the simulator, the settings with the roles and the
# controller in a folder apart from the operator's, the sensors read from the first ticks.
echo "-- demo: stillctl-demo reads the simulated sensors in a folder of its own"
dhome="$work/demohome"
install -d -m 700 "$dhome" "$dhome/run"
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$dhome"
(cd "$dhome" && exec "${as[@]}" env -i HOME="$dhome" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
   XDG_RUNTIME_DIR="$dhome/run" "$root/usr/bin/stillctl-demo" >"$dhome/out.txt" 2>&1) &
pids+=($!)
pid=${pids[-1]}
ddata="$dhome/.local/share/stillctl-demo/stillctl"
if wait_for_log "$ddata"; then
  # Four ticks: the first conversions are read and logged in the temperature log.
  for _ in $(seq 80); do
    grep -qs '19[.,]5' "$ddata"/Log/Termo_*.log && break
    sleep 0.1
  done
  grep -qs '19[.,]5' "$ddata"/Log/Termo_*.log || bad "the demo's temperature log has no reading of the scenario's 19.5"
  grep -q 'Не назначен датчик' "$ddata"/Log/[0-9]*.log && bad "the demo's sensors have no roles: $(cat "$ddata"/Log/[0-9]*.log)"
  [ -L "$ddata/ports/COM1" ] || bad "the demo's COM1 is not the simulator's link"
  [ ! -e "$dhome/.local/share/stillctl" ] || bad "the demo touched the operator's own folder"
else
  bad "the demo wrote no log"; cat "$dhome/out.txt"
fi
stop_controller "$pid"
[ ! -e "$ddata/ports/COM1" ] || bad "the demo left its simulator's link behind"
# With the output device there (hidprobe: found, openable or not) the demo does not start.
mv "$root/usr/bin/hidprobe" "$work/hidprobe.real"
for rc in 0 2; do
  printf '#!/bin/sh\nexit %d\n' "$rc" >"$root/usr/bin/hidprobe"
  chmod 755 "$root/usr/bin/hidprobe"
  ghome="$work/guard$rc"
  mkdir -p "$ghome"
  status=0
  out=$(env -i HOME="$ghome" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen timeout 20 "$root/usr/bin/stillctl-demo" 2>&1) || status=$?
  [ "$status" -eq 1 ] && grep -q "подключено USB устройство вывода" <<<"$out" ||
    bad "the demo did not refuse a connected output device (hidprobe $rc): $status $out"
  [ -z "$(ls -A "$ghome")" ] || bad "the refused demo made files: $(find "$ghome")"
done
mv "$work/hidprobe.real" "$root/usr/bin/hidprobe"

[ $fail -eq 0 ] && echo "package: all checks passed"
exit $fail
