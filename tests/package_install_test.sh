#!/usr/bin/env bash
# The README's line that builds the Debian package and installs it, run as
# written in a folder whose build/ is BUILD_DIR: as root it runs apt-get
# itself, never sudo; as a user, apt-get through sudo. apt-get is run with
# --simulate, so that apt resolves the package's dependencies but installs
# nothing, and sudo only runs its command; both are logged. uid 0 is the real
# one when the test runs as root, otherwise told by id; a user's uid is told
# by id. Usage: package_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
fail() { echo "FAIL: $*"; exit 1; }

command=$(awk '/<!-- package install -->/ { found = 1; next } found && /^\(cd build/ { print; exit }' "$source/README.md")
[ -n "$command" ] || fail "no package install line found in README.md"
real_apt_get=$(command -v apt-get) || { echo "apt-get is not installed: the line is not run"; exit 0; }
real_id=$(command -v id)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/work"
ln -s "$build" "$scratch/work/build"
log=$scratch/calls
cat >"$scratch/bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$log"
exec "$real_apt_get" --simulate "\$@"
EOF
cat >"$scratch/bin/sudo" <<EOF
#!/bin/sh
echo "sudo \$*" >>"$log"
exec "\$@"
EOF
cat >"$scratch/bin/id" <<EOF
#!/bin/sh
[ -n "\${TOLD_UID:-}" ] && [ "\$*" = "-u" ] && { echo "\$TOLD_UID"; exit 0; }
exec "$real_id" "\$@"
EOF
chmod +x "$scratch/bin/apt-get" "$scratch/bin/sudo" "$scratch/bin/id"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
package="./build/zembrill_${version}_$(dpkg --print-architecture).deb"

run_line() {  # run_line UID: the line as that user; prints what it printed
  local told=$1
  [ "$told" = 0 ] && [ "$("$real_id" -u)" = 0 ] && told=""
  : >"$log"
  # cd follows the link to the physical folder: cpack may run cmake again
  # there, which must not take the link's path for the build folder's.
  (cd "$scratch/work" && TOLD_UID=$told PATH="$scratch/bin:$PATH" bash -o physical -c "$command" </dev/null 2>&1) ||
    { echo "the line failed as uid $1"; return 1; }
}

echo "+ $command"
out=$(run_line 0) || fail "$out"
grep -q -e "^Inst zembrill ($version " <<<"$out" || fail "as root, apt-get would not install the package: $out"
[ "$(cat "$log")" = "apt-get install $package" ] || fail "as root, the line ran: $(cat "$log")"
grep -e '^Inst ' <<<"$out"

out=$(run_line 1000) || fail "$out"
grep -q -e "^Inst zembrill ($version " <<<"$out" || fail "as a user, apt-get would not install the package: $out"
[ "$(cat "$log")" = "sudo apt-get install $package"$'\n'"apt-get install $package" ] ||
  fail "as a user, the line ran: $(cat "$log")"
