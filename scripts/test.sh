#!/usr/bin/env bash
# Sets up a fresh machine, then builds and runs every test: a normal build,
# then under AddressSanitizer + UndefinedBehaviorSanitizer. With
# ZOR_WINDOWS_TESTS=1 also the Windows flavour (cross-built, its unit tests
# under wine); it joins the default run once its cold dependency build has
# been timed on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for flavour in release asan; do
  echo "=== $flavour build"
  bash scripts/build.sh "$flavour"
  echo "=== $flavour tests"
  ctest --test-dir "build/$flavour" --output-on-failure --parallel "$(nproc)" --timeout 900
done

[ "${ZOR_WINDOWS_TESTS:-0}" = 1 ] || exit 0

echo "=== windows build (libraries from Debian's source packages, cached)"
start=$SECONDS
bash scripts/build.sh windows
echo "=== windows build took $((SECONDS - start)) s"
echo "=== windows tests (under wine)"
start=$SECONDS
# One wine server for every test program, kept up until the tests end: each
# program then starts in milliseconds instead of starting a server.
export WINEPREFIX=$PWD/build/windows/wine WINEDEBUG=-all
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first program of a fresh server brings the prefix up, which takes longer
# than ctest gives a test program to list its tests.
wine cmd.exe /c exit >/dev/null 2>&1 || true
ctest --test-dir build/windows --output-on-failure --parallel "$(nproc)" --timeout 900
echo "=== windows tests took $((SECONDS - start)) s"
