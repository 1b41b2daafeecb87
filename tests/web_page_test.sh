#!/usr/bin/env bash
# The page in a real browser (tests/web/page_test.js): builds the engine to
# WebAssembly with Debian's emscripten into BUILD_DIR/web, then has headless
# Chromium, driven by puppeteer-core, compare what the page shows and
# downloads with what ZEMBRILL prints and writes. Where emscripten, Chromium,
# node or puppeteer-core is missing it says which and is skipped (status 77);
# `scripts/install-deps --web` installs them. The screenshot it takes stays in
# BUILD_DIR/web-test/web.png.
# Usage: web_page_test.sh SOURCE_DIR BUILD_DIR ZEMBRILL
set -euo pipefail
source=$(realpath "$1")
build=$(realpath "$2")
zembrill=$(realpath "$3")

skip() {
  echo "SKIPPED: $* (scripts/install-deps --web installs what the browser test needs)"
  exit 77
}
command -v emcc >/dev/null || skip "no emscripten (emcc)"
command -v node >/dev/null || skip "no node"
chromium=${CHROMIUM:-$(command -v chromium || true)}
[ -n "$chromium" ] || skip "no chromium"
# puppeteer-core is installed for node, globally, with npm.
node_modules=$(npm root -g 2>/dev/null || true)
NODE_PATH="$node_modules" node -e "require.resolve('puppeteer-core')" 2>/dev/null || skip "no puppeteer-core for node"

page_build="$build/web"
jobs=$(($(nproc) < 8 ? $(nproc) : 8))
# Debian's emscripten finds its JavaScript tools in Debian's node modules.
export NODE_PATH=/usr/share/nodejs
if ! { cmake -S "$source" -B "$page_build" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake &&
       cmake --build "$page_build" --target page --parallel "$jobs"; } >"$build/web-build.log" 2>&1; then
  tail -40 "$build/web-build.log"
  echo "FAIL: the page did not build (the whole log: $build/web-build.log)"
  exit 1
fi

work="$build/web-test"
rm -rf "$work"
NODE_PATH="$node_modules" CHROMIUM="$chromium" \
  node "$source/tests/web/page_test.js" "$page_build/page" "$zembrill" "$source/samples" "$work"
