#!/usr/bin/env bash
# The palettes that the peer converters and zembrill's packer give for the
# same pictures, side by side with the time each takes, as a Markdown table:
#   bench/palette_peers.sh RGBGFX SUPERFAMICONV BUILD_FOLDER PICTURE_FOLDER [16]
# The pictures of PICTURE_FOLDER are read as 2 bpp Game Boy Color pictures
# (rgbgfx with the options of its NAME.flags file where there is one, so
# that rgbgfx's own test pictures run as its test suite runs them;
# SuperFamiconv in gbc mode; the packer with 4 colours, cgb); with a fifth
# argument 16, as 4 bpp SNES pictures (SuperFamiconv in snes mode, the
# packer with 16 colours, snes; rgbgfx has no 16-colour palettes). The
# packer is `palette_bench picture` (built with -DZEMBRILL_BUILD_BENCH=ON),
# given the default time of 2 s. Nothing here is kept: the peers' outputs
# go to a temporary folder.
set -uo pipefail
rgbgfx=$(realpath "$1") sfc=$(realpath "$2") bench=$(realpath "$3")/bench/palette_bench folder=$4
colours=${5:-4}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f s", b - a }'; }

if [ "$colours" = 16 ]; then
  echo "| picture | SuperFamiconv | time | zembrill | time |"
  echo "|---|---|---|---|---|"
else
  echo "| picture | rgbgfx | time | SuperFamiconv | time | zembrill | time |"
  echo "|---|---|---|---|---|---|---|"
fi
cd "$folder" || exit 1
for picture in *.png; do
  case $picture in *.pal.png | result.png) continue ;; esac
  name=${picture%.png}
  row="| $name |"
  if [ "$colours" != 16 ]; then
    flags=()
    [ -e "$name.flags" ] && flags=("@$name.flags")
    start=$(now)
    if timeout 60 "$rgbgfx" "${flags[@]}" "$picture" -p "$out/rgbgfx.pal" >/dev/null 2>"$out/rgbgfx.err"; then
      per_palette=8
      grep -q -- "-d *1" "$name.flags" 2>/dev/null && per_palette=4
      row+=" $(($(stat -c %s "$out/rgbgfx.pal") / per_palette)) | $(since "$start") |"
    else
      row+=" refused | $(since "$start") |"
    fi
    rm -f "$out/rgbgfx.pal"
  fi
  mode=gbc
  [ "$colours" = 16 ] && mode=snes
  start=$(now)
  if timeout 60 "$sfc" palette -M "$mode" -C "$colours" -P 256 -i "$picture" -j "$out/sfc.json" >/dev/null 2>&1; then
    count=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["palettes"]))' "$out/sfc.json")
    row+=" $count | $(since "$start") |"
  else
    row+=" refused | $(since "$start") |"
  fi
  rm -f "$out/sfc.json"
  format=cgb bpp=2
  [ "$colours" = 16 ] && format=snes bpp=4
  start=$(now)
  line=$("$bench" picture "$picture" --bpp "$bpp" --format "$format" 2>&1)
  taken=$(since "$start")
  case $line in
    *" palettes "*) count=$(sed -E 's/.*: ([0-9]+) palettes (\([^)]*\)).*/\1 \2/' <<<"$line") ;;
    *"has "*" colours"*) count="tile of too many colours" ;;
    *) count="unreadable" ;;
  esac
  [[ $line == *"partly transparent"* ]] && count+=", partly transparent pixels"
  row+=" $count | $taken |"
  echo "$row"
done
