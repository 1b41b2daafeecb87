#!/usr/bin/env bash
# cmake --install puts the program and its man page in place.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/zembrill" || { echo "no bin/zembrill"; exit 1; }
test -f "$prefix/share/man/man1/zembrill.1.gz" || { echo "no share/man/man1/zembrill.1.gz"; exit 1; }
for completion in share/bash-completion/completions/zembrill share/zsh/vendor-completions/_zembrill; do
  test -f "$prefix/$completion" || { echo "no $completion"; exit 1; }
done
"$prefix/bin/zembrill" --version | grep -q "Zembrill v0.8 by Oskavar"
