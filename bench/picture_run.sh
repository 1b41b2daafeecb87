#!/usr/bin/env bash
# Times zembrill reading 4096 x 4096 indexed pictures (262144 tiles each)
# with --image against libpng decoding the same file alone, side by side in
# one run, and prints each ratio with the peak memory of the zembrill run.
#
#   bench/picture_run.sh [INPUT_FOLDER] [BUILD_FOLDER]
#
# The pictures (about 38 MiB) are made once in INPUT_FOLDER (default
# /tmp/zembrill-bench) by bench/picture_bench. Needs hyperfine and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
inputs=${1:-/tmp/zembrill-bench}
build=${2:-build-bench}
runs=${RUNS:-10}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMBRILL_BUILD_BENCH=ON -DZEMBRILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
mkdir -p "$inputs"
z=$(realpath "$build/zembrill")
decode="$(realpath "$build/bench/picture_bench") decode"
"$build/bench/picture_bench" write "$inputs"
cd "$inputs"
rm -f picture.set picture.csv

# name | zembrill command | yardstick command | target ratio
cases=(
  "picture4 as snes4|$z picture4.png --image --format snes4|$decode picture4.png|1.5"
  # No target: every row of pixels is decoded before the first column of tiles can be given, so the scan
  # follows the decoding instead of overlapping it.
  "picture4 as snes4, columns|$z picture4.png --image --columns-first --format snes4|$decode picture4.png|-"
  "picture2 as nes2|$z picture2.png --image --format nes2|$decode picture2.png|1.5"
  "picture8 as gba8|$z picture8.png --image --format gba8|$decode picture8.png|1.5"
  "picture4 --stats --tileset|$z picture4.png --image --format snes4 --stats --tileset picture.set|$decode picture4.png|-"
  "picture4 --map|$z picture4.png --image --format snes4 --map picture.csv|$decode picture4.png|-"
)

commands=()
for entry in "${cases[@]}"; do
  IFS='|' read -r _ ours theirs _ <<<"$entry"
  commands+=("$ours" "$theirs")
done
hyperfine -N --warmup 2 --runs "$runs" --export-json picture_results.json "${commands[@]}" >/dev/null

echo "$(nproc) threads available, $(date -u +%Y-%m-%d)"
printf '%-28s %10s %10s %7s %7s %12s\n' "run" "zembrill" "libpng" "ratio" "target" "peak memory"
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name ours _ target <<<"$entry"
  read -r ours_s theirs_s < <(python3 -c "
import json, sys
r = json.load(open('picture_results.json'))['results']
print(r[$((2 * i))]['mean'], r[$((2 * i + 1))]['mean'])")
  # shellcheck disable=SC2086
  peak_kib=$(/usr/bin/time -f '%M' $ours 2>&1 >/dev/null | tail -n 1)
  python3 -c "
ours, theirs, peak = $ours_s, $theirs_s, $peak_kib
print('%-28s %8.1f ms %8.1f ms %6.2fx %6sx %9.1f MiB' % ('$name', ours * 1e3, theirs * 1e3, ours / theirs, '$target', peak / 1024))"
  i=$((i + 1))
done
rm -f picture.set picture.csv
