#!/usr/bin/env bash
# The Windows build: every source below the window layer, with the Win32 backends in place of
# the POSIX ones, must compile with the Windows cross-compiler (syntax and types only: Qt and
# hidapi for Windows are not on this machine).
set -u
cxx="$1"
src="$2"
# Header-only libraries of the build machine (nlohmann/json), seen through a folder of their own
# so that the cross-compiler does not pick up the machine's C library headers.
inc=$(mktemp -d)
trap 'rm -rf "$inc"' EXIT
[ -n "${3:-}" ] && [ -d "$3/nlohmann" ] && ln -s "$3/nlohmann" "$inc/nlohmann"
export cxx src inc
files=()
for f in "$src"/core/*.cpp "$src"/onewire/*.cpp "$src"/log/*.cpp "$src"/control/*.cpp "$src"/sensors/*.cpp \
         "$src"/usb/HID_Module.cpp "$src"/usb/USB.cpp; do
  case "$f" in *Posix.cpp) continue ;; esac
  files+=("$f")
done
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c '
  out=$("$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$src" -isystem "$inc" "$0" 2>&1) || {
    printf "== %s\n%s\n" "$0" "$(echo "$out" | head -n 20)"; exit 1; }'
rc=$?
[ $rc -eq 0 ] && echo "windows sources compile (${#files[@]} files)"
exit $rc
