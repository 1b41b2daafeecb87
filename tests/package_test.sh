#!/usr/bin/env bash
# cpack makes a Debian package with the program, its man page and the
# completions, and a Depends line; unpacked, the program runs, the page
# renders and bash-completion finds the completion; lintian finds no error.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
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

# The libraries the program links, found by dpkg-shlibdeps, and those it loads.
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
# A picture: the program loads the picture libraries that the package depends on.
out=$("$scratch/root/usr/bin/zembrill" "$source/samples/screen.png" --image -3)
[ "$out" = $'\nZembrill v0.8 by Oskavar\nUnique tiles: 15' ] || fail "the unpacked program printed for a picture: $out"
page=$(MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/zembrill.1.gz" 2>&1 | col -b)
grep -q "ZEMBRILL(1)" <<<"$page" && grep -q -e "--png-colors" <<<"$page" || fail "man -l shows: $page"
for completion in usr/share/bash-completion/completions/zembrill usr/share/zsh/vendor-completions/_zembrill; do
  cmp -s "$scratch/root/$completion" "$source/completions/$(basename "$completion" | sed 's/^zembrill$/zembrill.bash/')" ||
    fail "$completion is not the completion script"
done

# The changelog's latest entry is this version's, signed by the Maintainer.
changelog=$(zcat "$scratch/root/usr/share/doc/zembrill/changelog.gz")
[ "$(head -n 1 <<<"$changelog")" = "zembrill ($version) unstable; urgency=medium" ] ||
  fail "packaging/changelog does not start with version $version: $(head -n 1 <<<"$changelog")"
signature=$(grep -m 1 -e '^ -- ' <<<"$changelog" | sed -e 's/^ -- //' -e 's/  .*//')
[ "$signature" = "$(dpkg-deb -f "$package" Maintainer)" ] ||
  fail "the changelog is signed by $signature, the Maintainer is $(dpkg-deb -f "$package" Maintainer)"

# bash-completion loads the completion from where the package puts it.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  loaded=$(XDG_DATA_DIRS="$scratch/root/usr/share" BASH_COMPLETION_USER_DIR="$scratch/none" bash -c '
    source /usr/share/bash-completion/bash_completion
    __load_completion zembrill && complete -p zembrill' 2>&1) || true
  [ "$loaded" = "complete -F _zembrill zembrill" ] || fail "bash-completion does not load the completion: $loaded"
else
  echo "bash-completion is not installed: not checked that it loads the completion"
fi

# Debian's package checker: errors fail the test, warnings are shown.
if command -v lintian >/dev/null; then
  # As root it says it should not be; the report is what counts.
  lintian --fail-on error "$package" >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian reports errors"; }
  grep -v -e '^running with root privileges' "$scratch/lintian.log" || true
  echo "$(lintian --version): no errors"
else
  echo "lintian is not installed: the package is not checked with it (scripts/install-deps --ci installs it)"
fi
