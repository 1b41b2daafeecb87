#!/usr/bin/env bash
# The bash and zsh completions offer the options, format names, --mirrors
# values, classic numbers and files, and know every option and format the
# program's help lists. Usage: completion_test.sh PROGRAM COMPLETIONS_DIR
set -euo pipefail
program=$(realpath "$1")
completions=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Files to complete, in a folder of their own.
mkdir "$scratch/files"
touch "$scratch/files/bank.chr" "$scratch/files/bank.png" "$scratch/files/other.bin"
cd "$scratch/files"

# bash: the completion function with the words of a command line; the last
# word is the one completed. Prints the candidates sorted, one a line. Each
# "=" is a word of its own, as bash splits the line at the characters of
# COMP_WORDBREAKS: "--format=sn" is "--format" "=" "sn".
bash_complete() {
  bash -c '
    source "$1/zembrill.bash"; shift
    COMP_WORDS=()
    for word in "$@"; do
      [ -z "$word" ] && COMP_WORDS+=("")
      while [ -n "$word" ]; do
        case $word in
          =*) COMP_WORDS+=("="); word=${word#=} ;;
          *=*) COMP_WORDS+=("${word%%=*}"); word="=${word#*=}" ;;
          *) COMP_WORDS+=("$word"); word="" ;;
        esac
      done
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _zembrill
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completions" "$@"
}

# zsh: types the line and a Tab into an interactive zsh and records what the
# completion system offers. The driver waits for what the shell prints, never
# for what it echoes of the typed text: each marker is typed in two quoted
# parts, and the one after the Tab comes from a key bound to a widget, which
# runs only once the completion before it has ended.
cat >"$scratch/complete.zsh" <<'DRIVER'
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1=''; fpath=(${(q)COMPLETIONS} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z "zstyle ':completion:*' menu no; zstyle ':completion:*' list-prompt ''"
zpty -w z "compadd () { local -a hits; builtin compadd -O hits \"\$@\"; (( \$#hits )) && print -rl -- \$hits >>${(q)HITS}; builtin compadd \"\$@\" }"
zpty -w z "completion_ended () { print -r -- COMPLETION''-ENDED }; zle -N completion_ended; bindkey '^Xe' completion_ended"
zpty -w z "print -r -- SHELL''-READY"
zpty -r z out '*SHELL-READY*' || exit 2
zpty -w -n z "$LINE"$'\t\C-xe'
zpty -r z out '*COMPLETION-ENDED*' || exit 3
zpty -d z
DRIVER
zsh_complete() {
  local hits="$scratch/hits" status=0
  : >"$hits"
  # The time limit only keeps a shell that never answers from hanging the test.
  HITS=$hits COMPLETIONS=$completions LINE=$1 timeout 300 zsh -f "$scratch/complete.zsh" >/dev/null || status=$?
  ((status == 0)) || echo "zsh ended with status $status before its completion of \"$1\" ended" >&2
  sort -u "$hits"
}

expect() {  # expect SHELL "LINE" EXPECTED...
  local shell=$1 line=$2
  shift 2
  local got want
  if [ "$shell" = bash ]; then
    read -r -a words <<<"$line"
    [[ $line == *" " ]] && words+=("")
    got=$(bash_complete "${words[@]}")
  else
    got=$(zsh_complete "$line")
  fi
  want=$(printf '%s\n' "$@" | sort -u)
  [ "$got" = "$want" ] || fail "$shell: \"$line\" offers [$(echo $got)], not [$(echo $want)]"
}

for shell in bash zsh; do
  expect $shell "zembrill --mir" --mirrors
  expect $shell "zembrill --mirrors " none h v hv
  expect $shell "zembrill bank.chr --format=sn" snes2 snes3 snes4 snes8
  expect $shell "zembrill bank.chr --format g" gb2 gba4 gba8 genesis4 gg4
  expect $shell "zembrill ban" bank.chr bank.png
  expect $shell "zembrill bank.chr -1 --pa" --palette --palette-format --palette-map --palette-time --palettes
  expect $shell "zembrill bank.chr -1 --pn" --png --png-attr-map --png-colors --png-map --png-palettes
  expect $shell "zembrill bank.chr -1 --map m --map-format s" snes sms
  expect $shell "zembrill bank.png -1 --image --col" --color-zero --columns --columns-first
  expect $shell "zembrill bank.png -1 --image --palette-format g" gba gg
  expect $shell "zembrill bank.png -1 --image --greys " dark-first light-first
done
expect bash "zembrill bank.chr -" -0 -1 -2 -3 $("$program" --help | grep -o -e '^  --[a-z][a-z-]*' | tr -d ' ')
expect bash "zembrill --mirrors=h" h hv
expect bash "zembrill bank.chr -1 --png b" bank.chr bank.png
expect zsh "zembrill bank.chr -1 --png b" bank.png  # zsh offers pictures first
# The value of an option after "=" (bash splits the line there).
for shell in bash zsh; do
  expect $shell "zembrill --mirrors=" none h v hv
  expect $shell "zembrill bank.chr --format=md" md4
  expect $shell "zembrill bank.chr -1 --map m --map-format=s" snes sms
done
expect bash "zembrill bank.chr -1 --png=b" bank.chr bank.png
expect zsh "zembrill bank.chr -1 --png=b" bank.png
expect bash "zembrill bank.chr --offset=b"  # a number: no file names

# Every option and format of the help, and nothing else, in both scripts.
help_options=$("$program" --help | grep -o -e '^  --[a-z][a-z-]*' | tr -d ' ' | sort -u)
help_formats=$("$program" --help | sed -n '/^Formats by name/,/^$/p' | grep -e '^  ' |
  sed -e 's/^  //' -e 's/  .*//' | tr -d ',' | tr ' ' '\n' | grep . | sort -u)
bash_options=$(grep -o -e '--[a-z][a-z-]*' "$completions/zembrill.bash" | sort -u)
zsh_options=$(grep -e "^  [\"']" "$completions/_zembrill" | grep -o -e '--[a-z][a-z-]*' | sort -u)
bash_formats=$(sed -n '/local formats=/,/"$/p' "$completions/zembrill.bash" | tr -d '"' | sed 's/.*=//' | tr ' ' '\n' | grep . | sort -u)
zsh_formats=$(sed -n 's/^formats=(\(.*\))$/\1/p' "$completions/_zembrill" | tr ' ' '\n' | sort -u)
[ "$bash_options" = "$help_options" ] || fail "bash options differ from the help: $(diff <(echo "$help_options") <(echo "$bash_options") | grep '^[<>]' | tr '\n' ' ')"
[ "$zsh_options" = "$help_options" ] || fail "zsh options differ from the help: $(diff <(echo "$help_options") <(echo "$zsh_options") | grep '^[<>]' | tr '\n' ' ')"
[ "$bash_formats" = "$help_formats" ] || fail "bash formats differ from the help: $(diff <(echo "$help_formats") <(echo "$bash_formats") | grep '^[<>]' | tr '\n' ' ')"
[ "$zsh_formats" = "$help_formats" ] || fail "zsh formats differ from the help: $(diff <(echo "$help_formats") <(echo "$zsh_formats") | grep '^[<>]' | tr '\n' ' ')"
[ -n "$help_formats" ] && [ -n "$help_options" ] || fail "no options or formats found in the help"

# The map formats of the help, and nothing else, in both scripts.
help_map_formats=$("$program" --help | sed -n '/^Map formats by name/,/^$/p' | grep -e '^  ' |
  sed -e 's/^  //' -e 's/ .*//' | sort -u)
bash_map_formats=$(sed -n 's/.*local map_formats="\(.*\)"$/\1/p' "$completions/zembrill.bash" | tr ' ' '\n' | sort -u)
zsh_map_formats=$(sed -n 's/^map_formats=(\(.*\))$/\1/p' "$completions/_zembrill" | tr ' ' '\n' | sort -u)
[ -n "$help_map_formats" ] || fail "no map formats found in the help"
[ "$bash_map_formats" = "$help_map_formats" ] || fail "bash map formats differ from the help: $(echo $bash_map_formats)"
[ "$zsh_map_formats" = "$help_map_formats" ] || fail "zsh map formats differ from the help: $(echo $zsh_map_formats)"

((failures == 0))
