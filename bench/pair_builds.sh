#!/usr/bin/env bash
# Times two builds of zembrill against each other on the benchmark runs,
# in turn, A B A B, and prints for each run the median of the pairs'
# ratios B/A: how the second build's time compares with the first's on a
# machine whose speed drifts.
#
#   bench/pair_builds.sh OLD_ZEMBRILL NEW_ZEMBRILL [INPUT_FOLDER] [PAIRS]
#
# The inputs are bench/run.sh's (bench/make_inputs, default /tmp/zembrill-bench).
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
inputs=${3:-/tmp/zembrill-bench}
pairs=${4:-11}
cd "$inputs"

# name | arguments after the program
runs=(
  "rom count|rom -3"
  "dup count|dup -2"
  "dup count, one thread|@taskset -c 0|dup -2"
  "dup --stats|dup -2 --stats"
  "dup --json|dup -2 --json"
  "dup --bank 65536 --stats|dup -2 --bank 65536 --stats"
  "dup --map|dup -2 --map pair.csv"
  "dup1k --map-format snes|dup1k -2 --map pair.snes --map-format snes"
  "random --stats|random -2 --stats"
  "random count|random -2"
  "dup blanked copy|dup -2 --output pair.out"
  "dup1 count|dup1 -0"
  "dup as 1bpp (nes1)|dup --format nes1"
  "dup as 8bpp (snes8)|dup --format snes8"
)

now() { date +%s%N; }
time_run() {  # program, launcher words, arguments
  local program=$1 launcher=$2 arguments=$3 start
  start=$(now)
  # shellcheck disable=SC2086
  $launcher "$program" $arguments >/dev/null 2>&1 || true
  echo $(($(now) - start))
}

printf '%-28s %10s %10s %8s\n' "run" "old (ms)" "new (ms)" "new/old"
for entry in "${runs[@]}"; do
  IFS='|' read -r name first second <<<"$entry"
  launcher=""
  arguments=$first
  if [[ $first == @* ]]; then
    launcher=${first#@}
    arguments=$second
  fi
  ratios=() olds=() news=()
  for ((i = 0; i < pairs; ++i)); do
    a=$(time_run "$old" "$launcher" "$arguments")
    b=$(time_run "$new" "$launcher" "$arguments")
    olds+=("$a") news+=("$b") ratios+=("$((b * 1000 / a))")
  done
  median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
  printf '%-28s %10.1f %10.1f %8.3f\n' "$name" "$(median "${olds[@]}")e-6" "$(median "${news[@]}")e-6" \
    "$(median "${ratios[@]}")e-3"
done
rm -f pair.csv pair.snes pair.out
