#!/usr/bin/env bash
# scripts/run.sh builds what the run needs (the program, its restart supervisor and the bus
# simulator), not the tests and benchmarks (minutes on a fresh machine). A stand-in cmake on the PATH records what it is
# asked; with no display the script stops before starting anything.
set -u
repo="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/bin" "$dir/repo"
cat >"$dir/bin/cmake" <<STUB
#!/usr/bin/env bash
echo "\$*" >>"$dir/cmake.calls"
STUB
chmod +x "$dir/bin/cmake"
# A copy of the scripts and the scenario, so that no build/ or run/ of the real tree is touched.
cp -r "$repo/scripts" "$dir/repo/"
mkdir -p "$dir/repo/tools/owsim" && cp -r "$repo/tools/owsim/scenarios" "$dir/repo/tools/owsim/"
(cd "$dir/repo" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$dir/bin:$PATH" bash scripts/run.sh >"$dir/out" 2>&1)
build=$(grep -- '--build' "$dir/cmake.calls")
if [ -z "$build" ]; then echo "run.sh did not build"; cat "$dir/out"; exit 1; fi
targets=$(echo "$build" | sed -n 's/.*--target \(.*\)/\1/p')
if [ -z "$targets" ]; then
  echo "run.sh builds everything, tests and benchmarks included: cmake $build"; exit 1
fi
for t in $targets; do
  case "$t" in
    stillctl|stillctl-supervisor|owsim) ;;
    *) echo "run.sh builds $t, which the run does not need: cmake $build"; exit 1 ;;
  esac
done
echo "run.sh builds: cmake $build"
