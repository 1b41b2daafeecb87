#!/usr/bin/env bash
# The man page renders without warnings, has its sections and formats, and
# its --json entry names every key of the README's table of the JSON object.
# Usage: man_page_test.sh PAGE [README]
set -euo pipefail
page=$1
readme=${2:-$(dirname "$page")/../README.md}
warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns: $warnings"
  exit 1
fi
text=$(MANWIDTH=80 man -l "$page" 2>&1 | col -b)
# The options are checked against the command line's own table by the
# suite's Documentation tests; here the sections and the formats.
for word in "ZEMBRILL(1)" "EXIT STATUS" "EXAMPLES" "NES 1bpp" "NES 2bpp" "GB 2bpp" "SNES 4bpp" \
            snes3 snes8 mode7 gba4 gba8 md4 sms4 ngp2 PICTURES; do
  grep -q -e "$word" <<<"$text" || { echo "the page does not mention $word"; exit 1; }
done

# The keys of the object are the first column of the README's table. The
# entry is read from the page's source, where no word is hyphenated; a key
# counts only outside parentheses, which hold the keys inside another
# (outputs holds a map, and the object has a map of its own).
readme_keys=$(sed -n '/^### The JSON object/,/^#/p' "$readme" | grep -e '^| `' | cut -d '|' -f 2 | grep -o -e '`[a-z_]*`' | tr -d '`')
[ -n "$readme_keys" ] || { echo "no JSON keys found in $readme"; exit 1; }
json_entry=$(awk 'found && /^\.(TP|SH)/ { exit } found { print } previous == ".TP" && /^\.B \\-\\-json$/ { found = 1 } { previous = $0 }' "$page" | tr '\n' ' ')
[ -n "$json_entry" ] || { echo "no --json entry found in the page"; exit 1; }
top_level=$json_entry
while [[ $top_level =~ \([^\(\)]*\) ]]; do top_level=${top_level/"${BASH_REMATCH[0]}"/}; done
for key in $readme_keys; do
  grep -q -w -e "$key" <<<"$top_level" || { echo "the page's --json entry does not name the key $key"; exit 1; }
done
