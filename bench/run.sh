#!/usr/bin/env bash
# Times zembrill against dd on the benchmark inputs, side by side in one
# run, and prints each ratio with the peak memory of the zembrill run.
#
#   bench/run.sh [INPUT_FOLDER] [BUILD_FOLDER]
#
# The inputs (about 1 GiB) are made once in INPUT_FOLDER (default
# /tmp/zembrill-bench) by bench/make_inputs. Needs hyperfine and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
inputs=${1:-/tmp/zembrill-bench}
build=${2:-build-bench}
runs=${RUNS:-10}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMBRILL_BUILD_BENCH=ON -DZEMBRILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${JOBS:-8}" >/dev/null
mkdir -p "$inputs"
[ -f "$inputs/random" ] || "$build/bench/make_inputs" "$inputs" >/dev/null
[ -f "$inputs/dup1k" ] || "$build/bench/make_inputs" "$inputs" dup1k >/dev/null
z=$(realpath "$build/zembrill")
floor=$(realpath "$build/bench/read_floor")
cd "$inputs"
rm -f dup.out dup.copy dup.csv dup.csv.copy dup.snes dup.snes.copy
# The map's yardstick copies the map that the run writes.
"$z" dup -2 --map dup.csv >/dev/null
"$z" dup1k -2 --map dup.snes --map-format snes >/dev/null

# name | zembrill command | yardstick command | target ratio
cases=(
  "rom count|$z rom -3|dd if=rom of=/dev/null bs=1M|1.5"
  # The team reads in parallel, dd on one thread.
  "dup count|$z dup -2|dd if=dup of=/dev/null bs=1M|0.8"
  "dup count, one thread|taskset -c 0 $z dup -2|dd if=dup of=/dev/null bs=1M|-"
  "dup count, one core/dd one|taskset -c 0 $z dup -2|taskset -c 0 dd if=dup of=/dev/null bs=1M|4"
  # All cores against one: at least 10 times faster, on 15 cores or more.
  "dup count, all cores/one|$z dup -2|taskset -c 0 $z dup -2|0.1"
  # The least any program takes to read the file on every core (bench/read_floor): against the
  # count on one core, the best that all cores against one could be; and the count against it.
  "read floor, all/count one|$floor dup|taskset -c 0 $z dup -2|-"
  "dup count / read floor|$z dup -2|$floor dup|-"
  # How far reading alone gains from every core: the floor on all of them against one thread.
  "read floor, all/one thread|$floor dup|$floor dup 1|-"
  # Every question answered by the same scan on every core: against the plain count.
  "dup --stats|$z dup -2 --stats|$z dup -2|1.1"
  "dup --json|$z dup -2 --json|$z dup -2|1.5"
  "dup --bank 65536 --stats|$z dup -2 --bank 65536 --stats|$z dup -2|1.5"
  "dup --map|$z dup -2 --map dup.csv|dd if=dup.csv of=dup.csv.copy bs=1M|1.1"
  # dup has 4096 distinct tiles, more than a snes map can number: the same run on 1000 of them.
  "dup1k --map-format snes|$z dup1k -2 --map dup.snes --map-format snes|dd if=dup.snes of=dup.snes.copy bs=1M|2"
  "random --stats|$z random -2 --stats|$z random -2|1.2"
  # Two cores never slower than one.
  "dup count, 2 cores/1|taskset -c 0,1 $z dup -2|taskset -c 0 $z dup -2|1"
  "dup --stats, 2 cores/1|taskset -c 0,1 $z dup -2 --stats|taskset -c 0 $z dup -2 --stats|1"
  "dup --map, 2 cores/1|taskset -c 0,1 $z dup -2 --map dup.csv|taskset -c 0 $z dup -2 --map dup.csv|1"
  "random --stats, 2 cores/1|taskset -c 0,1 $z random -2 --stats|taskset -c 0 $z random -2 --stats|1"
  "dup blanked copy|$z dup -2 -1|dd if=dup of=dup.copy bs=1M|1"
  "dup1 count|$z dup1 -0|dd if=dup1 of=/dev/null bs=1M|1"
  "random count|$z random -2|dd if=random of=/dev/null bs=1M|8"
  # The same bytes in a format of each bit depth: tiles of 8 to 64 bytes.
  "dup as 1bpp (nes1)|$z dup --format nes1|dd if=dup of=/dev/null bs=1M|-"
  "dup as 2bpp (gb2)|$z dup --format gb2|dd if=dup of=/dev/null bs=1M|-"
  "dup as 3bpp (snes3)|$z dup --format snes3|dd if=dup of=/dev/null bs=1M|-"
  "dup as 4bpp (snes4)|$z dup --format snes4|dd if=dup of=/dev/null bs=1M|-"
  "dup as 8bpp (snes8)|$z dup --format snes8|dd if=dup of=/dev/null bs=1M|-"
)

commands=()
for entry in "${cases[@]}"; do
  IFS='|' read -r _ ours theirs _ <<<"$entry"
  commands+=("$ours" "$theirs")
done
hyperfine -N --warmup 2 --runs "$runs" --export-json results.json "${commands[@]}" >/dev/null

echo "$(nproc) threads available, $(date -u +%Y-%m-%d), load averages at the end: $(cut -d" " -f1-3 /proc/loadavg)"
printf '%-28s %10s %10s %7s %7s %12s\n' "run" "zembrill" "yardstick" "ratio" "target" "peak memory"
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name ours _ target <<<"$entry"
  read -r ours_s theirs_s < <(python3 -c "
import json, sys
r = json.load(open('results.json'))['results']
print(r[$((2 * i))]['median'], r[$((2 * i + 1))]['median'])")
  # shellcheck disable=SC2086
  peak_kib=$(/usr/bin/time -f '%M' $ours 2>&1 >/dev/null | tail -n 1)
  python3 -c "
ours, theirs, peak = $ours_s, $theirs_s, $peak_kib
print('%-28s %8.1f ms %8.1f ms %6.2fx %6sx %9.1f MiB' % ('$name', ours * 1e3, theirs * 1e3, ours / theirs, '$target', peak / 1024))"
  i=$((i + 1))
done
size=$(stat -c %s random)
echo "random: the file is $((size / 1048576)) MiB; its peak memory may be at most 1.5 times that;"
echo "dup and dup1: under 64 MiB in every run"
rm -f dup.out dup.copy dup.csv dup.csv.copy dup.snes dup.snes.copy
