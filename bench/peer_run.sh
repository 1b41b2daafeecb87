#!/usr/bin/env bash
# Times zembrill converting a 2048 x 2048 true-colour screen in full (tiles,
# map, attributes, palettes) against rgbgfx on the cgb screen (2 bpp, 8
# palettes of 4 colours) and against SuperFamiconv on the snes screen (4 bpp,
# 8 palettes of 15 colours and a backdrop), in pairs of runs one after the
# other (zembrill, then the peer), and prints the median of the pairs'
# ratios, the least and the most, and each run's peak memory:
#
#   bench/peer_run.sh RGBGFX SUPERFAMICONV [INPUT_FOLDER] [BUILD_FOLDER]
#
# The pictures are made once in INPUT_FOLDER (default /tmp/zembrill-bench)
# by bench/colour_pictures; SIDE=4096 makes and times the larger ones.
# Before the timing, each tool's outputs are drawn back by screen_check and
# compared with the picture: a row whose screen differs is not timed. rgbgfx
# is given -N 256,256 so that it puts tiles past 256 in the second bank, as
# zembrill does (without it, it numbers them modulo 256 in one bank and the
# map draws another screen). PAIRS=N sets the pairs (default 11). The peers
# are built outside the repository. Needs GNU time.
set -euo pipefail
rgbgfx=$(realpath "$1") sfc=$(realpath "$2")
cd "$(dirname "$0")/.."
inputs=${3:-/tmp/zembrill-bench}
build=${4:-build-bench}
side=${SIDE:-2048}
pairs=${PAIRS:-11}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMBRILL_BUILD_BENCH=ON -DZEMBRILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
z=$(realpath "$build/zembrill") check=$(realpath "$build/bench/screen_check")
mkdir -p "$inputs"
[ -e "$inputs/screen_snes_$side.png" ] || "$build/bench/colour_pictures" screen "$inputs" "$side"
cd "$inputs"
cgb=screen_cgb_$side.png snes=screen_snes_$side.png

# name | zembrill command | its screen check | peer command | its screen check
cases=(
  "cgb, 2 bpp: zembrill / rgbgfx|$z $cgb --image --format gb2 --palette-format cgb --mirrors hv --tileset z.2bpp --map z.map --map-format cgb --attr-map z.attr --palettes z.pal|$cgb --tiles z.2bpp --map z.map --attr z.attr --palettes z.pal|$rgbgfx -m -N 256,256 -o r.2bpp -t r.map -a r.attr -p r.pal $cgb|$cgb --tiles r.2bpp --map r.map --attr r.attr --palettes r.pal --bank-wrap 256"
  "snes, 4 bpp: zembrill / SuperFamiconv|$z $snes --image --format snes4 --palette-format snes --mirrors hv --tileset z.4bpp --map z.snesmap --map-format snes --palettes z.snespal|$snes --bpp 4 --map-layout snes --tiles z.4bpp --map z.snesmap --palettes z.snespal|$sfc -M snes -B 4 -i $snes -p s.pal -t s.tiles -m s.map|$snes --bpp 4 --map-layout snes --tiles s.tiles --map s.map --palettes s.pal"
)

# The wall time of a command, in microseconds.
wall_us() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

peak_mib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }

echo "$(nproc) threads available, $(date -u +%Y-%m-%d), $side x $side, $pairs pairs"
printf '%-40s %12s %12s %8s %14s %10s %10s\n' run zembrill peer ratio least-most "zembrill" "peer"
for entry in "${cases[@]}"; do
  IFS='|' read -r name ours ours_check theirs theirs_check <<<"$entry"
  read -ra ours <<<"$ours"
  read -ra theirs <<<"$theirs"
  read -ra ours_check <<<"$ours_check"
  read -ra theirs_check <<<"$theirs_check"
  "${ours[@]}" >/dev/null && "${theirs[@]}" >/dev/null
  for screen in ours_check theirs_check; do
    declare -n args=$screen
    if ! verdict=$("$check" "${args[@]}"); then
      echo "$name: the screen differs ($screen): $verdict"
      continue 2
    fi
  done
  ratios=() ours_us=() theirs_us=()
  for ((i = 0; i < pairs; i++)); do
    a=$(wall_us "${ours[@]}")
    b=$(wall_us "${theirs[@]}")
    ours_us+=("$a") theirs_us+=("$b") ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
  done
  median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
  least=$(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)
  most=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1)
  printf '%-40s %9.1f ms %9.1f ms %7.3f %6.3f-%-7.3f %6s MiB %6s MiB\n' "$name" \
    "$(awk -v m="$(median "${ours_us[@]}")" 'BEGIN { print m / 1000 }')" \
    "$(awk -v m="$(median "${theirs_us[@]}")" 'BEGIN { print m / 1000 }')" \
    "$(median "${ratios[@]}")" "$least" "$most" "$(peak_mib "${ours[@]}")" "$(peak_mib "${theirs[@]}")"
done
rm -f z.2bpp z.map z.attr z.pal z.4bpp z.snesmap z.snespal r.2bpp r.map r.attr r.pal s.pal s.tiles s.map
