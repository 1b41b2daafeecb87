#!/usr/bin/env bash
# The palettes and tiles that rgbgfx, SuperFamiconv and zembrill make of the
# same pictures, and whether the screen each one's outputs draw is the
# picture, as a Markdown table:
#
#   bench/peer_table.sh RGBGFX SUPERFAMICONV BUILD_FOLDER PICTURE_FOLDER [16]
#
# The pictures of PICTURE_FOLDER are Game Boy Color pictures of 2 bpp: rgbgfx
# runs each with the options of its NAME.flags file as its own test suite
# runs it (a picture it refuses so is listed after the table), and zembrill
# with the options that mean the same, translated below (the last column
# says what had no equivalent). With a fifth argument 16 they are SNES
# pictures of 4 bpp (rgbgfx has no palettes of 16 colours). SuperFamiconv
# runs in its gbc or snes mode with its palette, tiles and map commands.
# Each tool's tile data, map, attributes and palettes are drawn back by
# screen_check (BUILD_FOLDER/bench, built with -DZEMBRILL_BUILD_BENCH=ON)
# and compared with the picture at 5 bits a channel. zembrill is given up to
# 256 palettes (or the -n of the flags), as rgbgfx and SuperFamiconv are.
# PALETTE_TIME=S gives zembrill's search S seconds (--palette-time; default
# its own). The peers are built outside the repository; their outputs go to
# a temporary folder and nothing of theirs is kept.
set -uo pipefail
rgbgfx=$(realpath "$1") sfc=$(realpath "$2") build=$(realpath "$3") folder=$4
snes=0
[ "${5:-}" = 16 ] && snes=1
zembrill=$build/zembrill check=$build/bench/screen_check
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$folder" || exit 1

size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# The outcome of a screen check, for the table.
verdict() {
  local line
  line=$("$check" "$@" 2>&1)
  case $line in
    same*) echo "same" ;;
    differ*) echo "differs: $(sed -E 's/differ: ([0-9]+) of .*/\1 px/' <<<"$line")" ;;
    *) echo "unreadable" ;;
  esac
}

# Reads NAME.flags into the settings of the three tools. Sets: mirrors
# (zembrill's), sfc_dedup (SuperFamiconv's switches), tile_base, palette_base,
# bank0, columns_first, given_palettes, known, background, slice,
# most_palettes, and notes (what has no equivalent, or how it was put).
read_flags() {
  local file=$1 tokens=() i=0 token value x=0 y=0 unique=0 colours_option=auto
  mirrors=none sfc_dedup=(-D) tile_base=0 palette_base=0 bank0=256 columns_first=0
  given_palettes=0 known="" background="" slice="" most_palettes=256 notes=()
  if [ -e "$file" ]; then
    read -ra tokens <<<"$(sed -E '/^[[:space:]]*#/d' "$file" | tr '\n' ' ')"
  elif ((snes)); then
    tokens=(-m)  # no rgbgfx to follow: every tool takes repeats and mirrors
  fi
  while ((i < ${#tokens[@]})); do
    token=${tokens[i]}
    i=$((i + 1))
    case $token in
      -[bBcdiLlNnxospqtaW])
        value=${tokens[i]:-}
        i=$((i + 1))
        ;;
      -[bBcdiLlNnxospqtaW]*)
        value=${token:2}
        token=${token:0:2}
        ;;
    esac
    case $token in
      -m) unique=1 x=1 y=1 ;;
      -u) unique=1 ;;
      -X | -Y | -XY | -YX)
        unique=1
        [[ $token == *X* ]] && x=1
        [[ $token == *Y* ]] && y=1
        ;;
      -b)
        tile_base=${value%%,*}
        notes+=("-b: --tile-base")
        ;;
      -l)
        palette_base=$value
        notes+=("-l: --palette")
        ;;
      -N)
        bank0=${value%%,*}
        notes+=("-N $value: zembrill numbers bank 1 from tile 256")
        ;;
      -n) most_palettes=$value ;;
      -Z)
        columns_first=1
        notes+=("-Z: --columns-first")
        ;;
      -c) colours_option=$value ;;
      -i)
        known=$value
        ((snes)) || notes+=("-i: --known")
        ;;
      -B)
        background=$value
        if [ "${value,,}" = transparent ]; then
          notes+=("-B transparent: no equivalent (zembrill converts the background tiles too, and gives the transparent colour entry 0 of every palette)")
        else
          notes+=("-B $value: no equivalent (zembrill converts the background tiles too)")
        fi
        ;;
      -L)
        slice=$(sed -E 's/[[:space:]]//g; s/:/,/' <<<"$value")
        notes+=("-L: no equivalent (zembrill is given the slice cut out)")
        ;;
      -x) notes+=("-x $value: no equivalent (rgbgfx leaves the last $value tiles out of its tile data)") ;;
      -C) notes+=("-C: no equivalent (rgbgfx's colours go through a curve)") ;;
      -d) [ "$value" = 1 ] && notes+=("-d 1: --format nes1") ;;
    esac
  done
  # The last -c is the one that holds.
  if ((snes)); then
    # No rgbgfx run to give palettes, and its known tiles are of 2 bpp: zembrill finds its own palettes
    # and is given no known tiles.
    [ "${colours_option,,}" != auto ] && notes+=("-c $colours_option: zembrill finds its own palettes (no rgbgfx run at 4 bpp)")
    [ -n "$known" ] && notes+=("-i: not given (2 bpp tiles)")
    known=""
  elif [ "${colours_option,,}" != auto ] && [ "${background,,}" = transparent ]; then
    # zembrill gives a transparent pixel entry 0 of its palette, where rgbgfx's palette file has a colour
    # (it leaves the transparent tiles out): its palettes cannot be given, so zembrill finds its own.
    notes+=("-c $colours_option with -B transparent: zembrill finds its own palettes (rgbgfx's entry 0 is a colour)")
  elif [ "${colours_option,,}" != auto ]; then
    given_palettes=1
    notes+=("-c $colours_option: --use-palettes, the same palettes (rgbgfx's palette file)")
  fi
  if ((unique == 0)); then
    notes+=("no -u: rgbgfx keeps every tile, zembrill --mirrors none")
  elif ((x && y)); then
    mirrors=hv sfc_dedup=()
  elif ((x)); then
    mirrors=h sfc_dedup=()
    notes+=("-X: --mirrors h (SuperFamiconv both ways)")
  elif ((y)); then
    mirrors=v sfc_dedup=()
    notes+=("-Y: --mirrors v (SuperFamiconv both ways)")
  else
    sfc_dedup=(-F)
  fi
}

# PNG colour type: 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGBA.
colour_type() { od -An -tu1 -j25 -N1 "$1" | tr -d ' '; }

if ((snes)); then
  echo "| picture | SuperFamiconv palettes, tiles | zembrill palettes (proved?), tiles | screens: SuperFamiconv, zembrill | notes |"
  echo "|---|---|---|---|---|"
else
  echo "| picture | rgbgfx palettes, tiles | SuperFamiconv palettes, tiles | zembrill palettes (proved?), tiles | screens: rgbgfx, SuperFamiconv, zembrill | notes |"
  echo "|---|---|---|---|---|---|"
fi
refused=()
for picture in *.png; do
  case $picture in *.pal.png | result.png) continue ;; esac
  name=${picture%.png}
  read_flags "$name.flags"
  flags=()
  [ -e "$name.flags" ] && flags=("@$name.flags")
  rm -f "$out"/*
  input=$picture
  if [ -n "$slice" ]; then
    input=$out/slice.png
    "$check" slice "$picture" "$slice" "$input" || continue
  fi
  row="| $name |"
  checks=""

  if ((!snes)); then
    # As rgbgfx's suite runs it: the flags, and an output for each of the picture's expected outputs.
    suite=()
    for ext in 2bpp:o pal:p tilemap:t attrmap:a palmap:q; do
      [ -e "$name.out.${ext%:*}" ] && suite+=("-${ext#*:}" "$out/suite.${ext%:*}")
    done
    if ! "$rgbgfx" "${flags[@]}" "${suite[@]}" "$picture" >/dev/null 2>"$out/rgbgfx.err"; then
      refused+=("$name")
      continue
    fi
    "$rgbgfx" "${flags[@]}" "$picture" -o "$out/r.2bpp" -t "$out/r.map" -a "$out/r.attr" -p "$out/r.pal" \
      -q "$out/r.palmap" >/dev/null 2>&1
    row+=" $(($(size "$out/r.pal") / 8)), $(($(size "$out/r.2bpp") / 16)) |"
    rgbgfx_check=(--tiles "$out/r.2bpp" --map "$out/r.map" --attr "$out/r.attr" --palettes "$out/r.pal"
      --entry-palettes "$out/r.palmap" --bank-wrap "$bank0" --tile-base "$tile_base"
      --palette-base "$palette_base")
    ((columns_first)) && rgbgfx_check+=(--columns-first)
    [ -n "$background" ] && rgbgfx_check+=(--background "$background")
    [ -n "$slice" ] && rgbgfx_check+=(--slice "$slice")
    checks+="$(verdict "$picture" "${rgbgfx_check[@]}"), "
  fi

  # SuperFamiconv: the fewest palettes its palette command finds (up to 256), then its tiles and map in
  # one run as its documentation shows (up to 8 palettes, the console's), or with its tiles and map
  # commands where that cannot be (more palettes, a map by columns). Its map command, given its own tiles
  # back, numbers some tiles of the 2048 x 2048 screen wrongly, where the run in one goes right.
  mode=gbc bpp=2 colours=4 layout=cgb-pairs
  ((snes)) && mode=snes bpp=4 colours=16 layout=snes
  sfc_check=(--bpp "$bpp" --tiles "$out/s.tiles" --map "$out/s.map" --map-layout "$layout"
    --palettes "$out/s.pal" --transparent-drawn 000000)
  sfc_map=()
  [ "${sfc_dedup[*]}" = -F ] && sfc_map+=(-F)
  if "$sfc" palette -M "$mode" -C "$colours" -P 256 -i "$input" -j "$out/s.json" >/dev/null 2>&1; then
    count=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["palettes"]))' "$out/s.json")
    if ((count <= 8 && !columns_first)); then
      "$sfc" -M "$mode" -B "$bpp" "${sfc_dedup[@]}" -i "$input" -p "$out/s.pal" -t "$out/s.tiles" \
        -m "$out/s.map" >/dev/null 2>&1
    else
      ((columns_first)) && sfc_map+=(--column-order) && sfc_check+=(--columns-first)
      sfc_check+=(--entry-palettes "$out/s.palmap" --entry-palette-bytes 2)
      "$sfc" palette -M "$mode" -C "$colours" -P 256 -i "$input" -j "$out/s.json" -d "$out/s.pal" \
        >/dev/null 2>&1 &&
        "$sfc" tiles -M "$mode" -B "$bpp" "${sfc_dedup[@]}" -i "$input" -p "$out/s.json" -d "$out/s.tiles" \
          >/dev/null 2>&1 &&
        "$sfc" map -M "$mode" -B "$bpp" "${sfc_map[@]}" -i "$input" -p "$out/s.json" -t "$out/s.tiles" \
          -d "$out/s.map" --out-pal-map "$out/s.palmap" >/dev/null 2>&1
    fi
  fi
  if [ -s "$out/s.tiles" ] && [ -s "$out/s.map" ]; then
    row+=" $count, $(($(size "$out/s.tiles") / (8 * bpp))) |"
    checks+="$(verdict "$input" "${sfc_check[@]}"), "
  else
    row+=" refused |"
    checks+="–, "
  fi

  # zembrill, by the picture's colours.
  ours=(--image --mirrors "$mirrors" --max-palettes "$most_palettes" --stats
    --tileset "$out/z.tiles" --palettes "$out/z.pal" --map "$out/z.map")
  if ((snes)); then
    ours+=(--format snes4 --palette-format snes)
  else
    ours+=(--format gb2 --palette-format cgb)
  fi
  case $(colour_type "$input") in 0 | 3) ((given_palettes)) || ours+=(--remap) ;; esac
  ((given_palettes)) && ours+=(--use-palettes "$out/r.pal")
  [ -n "${PALETTE_TIME:-}" ] && ours+=(--palette-time "$PALETTE_TIME")
  ((tile_base)) && ours+=(--tile-base "$tile_base")
  ((palette_base)) && ours+=(--palette "$palette_base")
  ((columns_first)) && ours+=(--columns-first)
  [ -n "$known" ] && ours+=(--known "$known")
  ours_check=(--bpp "$bpp" --tiles "$out/z.tiles" --map "$out/z.map" --palettes "$out/z.pal"
    --tile-base "$tile_base" --palette-base "$palette_base")
  ((columns_first)) && ours_check+=(--columns-first)
  [ -n "$known" ] && ours_check+=(--known "$known")
  # A console's map with room enough: cgb and snes hold 8 palettes (cgb 512 tiles), gba 16 and 1024 tiles.
  for map_format in cgb gba; do
    ((snes)) && [ $map_format = cgb ] && map_format=snes
    extra=(--map-format "$map_format")
    [ $map_format = cgb ] && extra+=(--attr-map "$out/z.attr")
    "$zembrill" "$input" "${ours[@]}" "${extra[@]}" >"$out/z.txt" 2>&1
    grep -qE "which does not fit|Too many tiles for a" "$out/z.txt" || break
  done
  layout_check=(--map-layout "$map_format")
  [ "$map_format" = cgb ] && layout_check+=(--attr "$out/z.attr")
  if grep -q "^Unique tiles:" "$out/z.txt" && grep -q "^Palettes:" "$out/z.txt"; then
    tiles=$(sed -n 's/^Unique tiles: //p' "$out/z.txt")
    [ -n "$known" ] && tiles=$((tiles + $(size "$known") / 16))
    palettes=$(sed -n 's/^Palettes: //p' "$out/z.txt")
    row+=" $palettes, $tiles |"
    if [ -s "$out/z.map" ]; then
      checks+="$(verdict "$input" "${ours_check[@]}" "${layout_check[@]}")"
    else
      # No console's map holds the tiles: the screen cannot be drawn back.
      checks+="no map: $(grep -m 1 '^Too many tiles' "$out/z.txt" | sed -E 's/: tile numbers.*//')"
    fi
    [ "$map_format" = gba ] && notes+=("zembrill's map as gba: more palettes or tiles than a $( ((snes)) && echo snes || echo cgb) map holds")
  else
    row+=" refused: $(grep -v '^$\|^Zembrill' "$out/z.txt" | head -n 1) |"
    checks+="–"
  fi
  note=$(printf '%s; ' "${notes[@]}")
  echo "$row $checks | ${note%; } |"
done
if ((${#refused[@]})); then
  echo
  echo "Refused by rgbgfx as its suite runs them (not in the table; its message is in each picture's rgbgfx.err):" \
    "$(printf '%s, ' "${refused[@]}" | sed 's/, $//')"
fi
