#!/usr/bin/env bash
# Cross-builds Zelbrin for Windows x64 on Debian with mingw-w64, into
# build-windows/:
#   Zelbrin_artefacts/Release/Standalone/Zelbrin.exe    the app
#   Zelbrin_artefacts/Release/VST3/Zelbrin.vst3         the plug-in bundle
#   source/render/zelbrin-render.exe              the renderer
#   Zelbrin-<version>-windows-x64.zip                    all three, to copy to a Windows PC
# and the cross-built tests that run under Wine (scripts/run-tests.sh runs them).
#
# Debian ships no MinGW builds of the image, codec and SIMD libraries the
# program links, so scripts/windows-deps.sh cross-builds them first from
# Debian's own source packages, at pinned versions, into a cache outside the
# clone (once per machine; a later run, in this clone or another, reuses them
# while their pins and the toolchain are unchanged).
#
# Usage: scripts/build-windows.sh [cmake --build arguments, e.g. --target Zelbrin_Standalone]
# ZELBRIN_SKIP_INSTALL=1 skips installing Debian's packages.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup-common.sh"
install_packages build windows

build="$root/build-windows"
jobs="$(nproc)"
toolchain="$root/cmake/MinGW64Toolchain.cmake"
prefix="$(bash "$root/scripts/windows-deps.sh")"

echo "=== Zelbrin for Windows x64 ==="
# pkg-config is asked again each time (CMake would keep its first answers),
# so a library rebuilt with other flags reaches the program; so is CMake's
# GoogleTest package, which lives in the same prefix.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZELBRIN_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DZELBRIN_BUILD_BENCHMARKS=OFF "${cmake_launcher[@]}" -U '__pkg_config_checked_*' -U GTest_DIR
cmake --build "$build" -j"$jobs" "$@"
