#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine in the given prefix, which is
# made on first use (a 64-bit prefix, without the .NET and HTML components
# nothing here needs). The program's output and exit code are its own.
#
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -euo pipefail

export WINEPREFIX="$(realpath -m "$1")"
shift
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/.ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.ready" ]; then
            rm -rf "$WINEPREFIX"
            wineboot --init > /dev/null 2>&1
            wineserver --wait
            touch "$WINEPREFIX/.ready"
        fi
    ) 9> "$WINEPREFIX.lock"
fi

exec wine "$@"
