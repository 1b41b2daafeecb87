#!/usr/bin/env bash
# The man page renders without warnings and documents every option.
set -euo pipefail
page=$1
warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns: $warnings"
  exit 1
fi
text=$(MANWIDTH=80 man -l "$page" 2>&1 | col -b)
for word in "ZEMBRILL(1)" "EXIT STATUS" "EXAMPLES" "NES 1bpp" "NES 2bpp" "GB 2bpp" "SNES 4bpp" \
            snes3 snes8 mode7 gba4 gba8 md4 sms4 ngp2 --format --image --columns-first PICTURES --blank \
            --tileset --map --map-format --tile-base --palette --attr-map --known --output --png --columns --scale --grid --png-colors --progress --quiet \
            --mirrors --offset --length --ines --bank --stats --json --max --help --version; do
  grep -q -e "$word" <<<"$text" || { echo "the page does not mention $word"; exit 1; }
done
