#!/usr/bin/env bash
# Times zembrill drawing a 2048 x 2048 Game Boy Color screen back through its
# map (--png-map with the attribute map and palettes) against rgbgfx's
# reverse mode drawing the same files, side by side in one run, and prints
# the ratio with the peak memory of each.
#
#   bench/screen_run.sh RGBGFX [INPUT_FOLDER] [BUILD_FOLDER]
#
# The screen's files (screen.2bpp, .tilemap, .attrmap, .pal: 512 tiles and
# 256 x 256 entries) are made once in INPUT_FOLDER (default
# /tmp/zembrill-bench) by bench/make_inputs. Needs hyperfine and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
rgbgfx=$(realpath "$1")
inputs=${2:-/tmp/zembrill-bench}
build=${3:-build-bench}
runs=${RUNS:-10}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMBRILL_BUILD_BENCH=ON -DZEMBRILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
mkdir -p "$inputs"
z=$(realpath "$build/zembrill")
[ -f "$inputs/screen.pal" ] || "$build/bench/make_inputs" "$inputs" screen >/dev/null
cd "$inputs"

ours="$z screen.2bpp --format gb2 --png screen.zembrill.png --png-map screen.tilemap --map-format cgb"
ours+=" --png-attr-map screen.attrmap --png-palettes screen.pal --palette-format cgb --columns 256 --quiet"
# -N 256,256: the tiles of both banks, which the attribute map's bank bit names.
theirs="$rgbgfx -r 256 -N 256,256 -o screen.2bpp -t screen.tilemap -a screen.attrmap -p screen.pal"
theirs+=" screen.rgbgfx.png"
hyperfine -N --warmup 2 --runs "$runs" --export-json screen_results.json "$ours" "$theirs" >/dev/null

# shellcheck disable=SC2086
ours_kib=$(/usr/bin/time -f '%M' $ours 2>&1 >/dev/null | tail -n 1)
# shellcheck disable=SC2086
theirs_kib=$(/usr/bin/time -f '%M' $theirs 2>&1 >/dev/null | tail -n 1)
echo "$(nproc) threads available, $(date -u +%Y-%m-%d)"
python3 -c "
import json
r = json.load(open('screen_results.json'))['results']
ours, theirs = r[0]['mean'], r[1]['mean']
print('%-34s %10s %10s %7s %7s %12s %12s' % ('run', 'zembrill', 'rgbgfx', 'ratio', 'target', 'zembrill', 'rgbgfx'))
print('%-34s %7.1f ms %7.1f ms %6.2fx %6sx %8.1f MiB %8.1f MiB' % ('2048 x 2048 cgb screen', ours * 1e3,
      theirs * 1e3, ours / theirs, '1', $ours_kib / 1024, $theirs_kib / 1024))"
rm -f screen.zembrill.png screen.rgbgfx.png screen_results.json
