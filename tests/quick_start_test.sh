#!/usr/bin/env bash
# The README's first command, exactly as written, run in a fresh clone of the
# committed tree: it must build the program and count the sample's tiles.
# Run by .ci/run; usage: quick_start_test.sh [REPOSITORY]
set -euo pipefail
repository=$(realpath "${1:-.}")
command=$(awk '/<!-- quick start -->/ { found = 1; next } found && /^scripts\// { print; exit }' "$repository/README.md")
[ -n "$command" ] || { echo "no quick start command found in README.md" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
git clone --quiet "$repository" "$scratch/zembrill"
git -C "$scratch/zembrill" checkout --quiet --detach "$(git -C "$repository" rev-parse HEAD)"
echo "+ $command"
out=$(cd "$scratch/zembrill" && bash -c "$command" 2>&1) || { echo "$out"; echo "the quick start command failed" >&2; exit 1; }
tail -n 3 <<<"$out"
grep -q -x "Unique tiles: 15" <<<"$out" || { echo "the quick start did not print the count" >&2; exit 1; }
[ ! -e "$scratch/zembrill/build/zembrill_test" ] || { echo "the quick start built the test suite too" >&2; exit 1; }
