#!/usr/bin/env bash
# cpack makes a Debian package with the program, its man page and the
# completions, and a Depends line; unpacked, the program runs and the page
# renders. Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
package="$scratch/out/zembrill_${version}_$(dpkg --print-architecture).deb"
[ -f "$package" ] || fail "no $(basename "$package"); cpack made: $(ls "$scratch/out")"

# The libraries the program links, found by dpkg-shlibdeps.
depends=$(dpkg-deb -f "$package" Depends)
for library in libc6 libpng16-16 libisal2 zlib1g; do
  grep -q -e "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

# Everything lies under /usr.
outside=$(dpkg-deb -c "$package" | awk '{ print $6 }' | grep -v -e '^\./$' -e '^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

dpkg-deb -x "$package" "$scratch/root"
out=$("$scratch/root/usr/bin/zembrill" "$source/samples/glyphs.chr" -1)
[ "$out" = $'\nZembrill v0.8 by Oskavar\nUnique tiles: 15' ] || fail "the unpacked program printed: $out"
page=$(MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/zembrill.1" 2>&1 | col -b)
grep -q "ZEMBRILL(1)" <<<"$page" && grep -q -e "--png-colors" <<<"$page" || fail "man -l shows: $page"
for completion in usr/share/bash-completion/completions/zembrill usr/share/zsh/vendor-completions/_zembrill; do
  cmp -s "$scratch/root/$completion" "$source/completions/$(basename "$completion" | sed 's/^zembrill$/zembrill.bash/')" ||
    fail "$completion is not the completion script"
done
