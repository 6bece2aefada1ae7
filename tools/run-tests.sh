#!/usr/bin/env bash
# Installs what Zelbrin needs, builds it, and runs the whole test suite twice:
# once as shipped (Release) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer; in between, the Windows x64 build with its tests
# under Wine and a one-minute run of the state fuzzer. Any failure fails the run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [ "${ZELBRIN_SKIP_INSTALL:-0}" != "1" ]; then
    bash tools/install-deps.sh
fi

jobs="$(nproc)"
# ccache makes rebuilds cheap, also across fresh clones of the project.
launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

# A virtual display for the tests that draw or open windows, unless one is given.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    display=":$((90 + RANDOM % 100))"
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY="$display"
    for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
fi

status=0

echo "=== Release build ==="
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j1) || status=1

echo "=== Windows x64 build (mingw-w64), tested under Wine ==="
# Its tests compare with the Linux tree's renderer and editor drawing, so
# they come after the Release build. Each run starts with a fresh Wine prefix.
if ZELBRIN_SKIP_INSTALL=1 bash tools/build-windows.sh; then
    wine_prefix=build-windows/tests/windows/wine-prefix
    rm -rf "$wine_prefix"
    if wine_says="$(bash tests/windows/wine-run.sh "$wine_prefix" cmd /c exit 2>&1)"; then
        (cd build-windows && ctest --output-on-failure -j1) || status=1
    else
        echo "SKIPPED: the tests under Wine, which cannot run on this machine: $wine_says"
        (cd build-windows && ctest --output-on-failure -j1 -LE wine) || status=1
    fi
else
    status=1
fi

echo "=== State fuzzer (clang, libFuzzer with AddressSanitizer + UndefinedBehaviorSanitizer) ==="
# Its own tree: the coverage instrumentation reaches into the shared code,
# which the plug-in modules of the sanitizer tree could not link with.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DZELBRIN_SANITIZE=ON -DZELBRIN_FUZZ=ON -DZELBRIN_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}"
cmake --build build-fuzz -j"$jobs" --target ZelbrinStateFuzzer
(cd build-fuzz && ctest --output-on-failure -R '^StateFuzzer\.') || status=1

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer build ==="
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZELBRIN_SANITIZE=ON -DZELBRIN_BUILD_BENCHMARKS=OFF "${launcher[@]}"
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j1) || status=1

exit "$status"
