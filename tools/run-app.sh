#!/usr/bin/env bash
# Installs what Zelbrin needs, builds the standalone app and starts it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [ "${ZELBRIN_SKIP_INSTALL:-0}" != "1" ]; then
    bash tools/install-deps.sh
fi

# ccache makes rebuilds cheap, also across fresh clones of the project.
launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build build -j"$(nproc)" --target Zelbrin_Standalone
exec build/Zelbrin_artefacts/Release/Standalone/Zelbrin "$@"
