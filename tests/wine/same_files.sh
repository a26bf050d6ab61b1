#!/usr/bin/env bash
# The settings file and the logs that the Windows build writes are byte for byte those of the
# Linux build for the same inputs (byte-order mark, CR LF, names), and each names its log files
# with its own separator:
#   same_files.sh LINUX_PROGRAM WINE_RUN WINDOWS_PROGRAM      (the program is write_files)
set -euo pipefail
native=$1 wine_run=$2 win=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/linux" "$tmp/windows"
(cd "$tmp/linux" && "$native") >"$tmp/linux.names"
(cd "$tmp/windows" && "$wine_run" "$win") >"$tmp/windows.names"

fail=0
for f in Setting.ini Log/21_12_2026__14_03_07.log Log/Termo_21_12_2026__14_03_07.log; do
  [ -s "$tmp/linux/$f" ] || { echo "the Linux build wrote no $f"; fail=1; }
done
diff -r "$tmp/linux" "$tmp/windows" || { echo "the two builds wrote different files"; fail=1; }
check_names() {  # file, separator
  local want=("Log$2" "Log$2Termo_")
  local i=0
  while IFS= read -r name; do
    case "$name" in
      *"$2${want[$i]}21_12_2026__14_03_07.log") ;;
      *) echo "$1: log name '$name' is not <folder>$2${want[$i]}21_12_2026__14_03_07.log"; fail=1 ;;
    esac
    i=$((i + 1))
  done <"$tmp/$1.names"
  [ "$i" -eq 2 ] || { echo "$1: $i log names printed, 2 expected"; fail=1; }
}
check_names linux /
check_names windows '\'
[ $fail -eq 0 ] && echo "same files from both builds: $(cd "$tmp/linux" && find . -type f | sort | tr '\n' ' ')"
exit $fail
