#!/usr/bin/env bash
# The C++ files of src/, tests/, tools/ and bench/ as clang-format (.clang-format) writes them.
#   check_format.sh [--fix] [CLANG_FORMAT]   --fix: rewrites the files that differ
set -u
cd "$(dirname "$0")/.."
fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; shift; fi
cf="${1:-}"
if [ -z "$cf" ]; then cf=$(command -v clang-format-14 || command -v clang-format || true); fi
if [ -z "$cf" ]; then echo "clang-format not found (Debian: apt-get install clang-format)"; exit 2; fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- src tests tools bench |
                       grep -E '\.(cpp|h|c)$' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
else
  mapfile -t files < <(find src tests tools bench -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
fi
bad=()
for f in "${files[@]}"; do
  if ! "$cf" --style=file "$f" | cmp -s - "$f"; then bad+=("$f"); fi
done
if [ "${#bad[@]}" -eq 0 ]; then
  echo "${#files[@]} files formatted as .clang-format says"
  exit 0
fi
if [ "$fix" -eq 1 ]; then
  "$cf" --style=file -i "${bad[@]}"
  echo "reformatted: ${bad[*]}"
  exit 0
fi
echo "not formatted as .clang-format says (${#bad[@]} of ${#files[@]} files):"
for f in "${bad[@]}"; do
  echo "--- $f"
  "$cf" --style=file "$f" | diff -u "$f" - | sed -n '3,23p'
done
echo
echo "Fix it from the repository's top folder with:"
echo "  $(basename "$cf") -i ${bad[*]}"
echo "(or: bash scripts/check_format.sh --fix)"
exit 1
