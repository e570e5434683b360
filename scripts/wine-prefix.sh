#!/usr/bin/env bash
# Makes the wine prefix $1 (64-bit, no display needed) when it does not exist
# yet; the Windows flavour's tests run in it.
#   scripts/wine-prefix.sh DIR
set -euo pipefail
prefix=${1:?wine prefix folder}
[ -e "$prefix/system.reg" ] && exit 0
mkdir -p "$prefix"
WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64 wineboot -i >/dev/null 2>&1
# wineboot returns before the server has written the registry out.
WINEPREFIX=$prefix wineserver -w
[ -e "$prefix/system.reg" ] || { echo "wine-prefix: wineboot made no prefix in $prefix" >&2; exit 1; }
