#!/usr/bin/env bash
# Installs what Zelbrin needs, builds the standalone app and starts it.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup-common.sh"
install_packages

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${cmake_launcher[@]}"
cmake --build build -j"$(nproc)" --target Zelbrin_Standalone
exec build/Zelbrin_artefacts/Release/Standalone/Zelbrin "$@"
