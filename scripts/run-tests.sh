#!/usr/bin/env bash
# Installs what Zelbrin needs, builds it, and runs the whole test suite twice:
# once as shipped (Release) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer; in between, the Windows x64 build with its tests
# under Wine, short runs of the fuzzers (a minute of state blobs, half a minute
# each of MIDI into the processor, of the renderer's file readers and of the
# app's settings file) and the thread tests under ThreadSanitizer. Any failure
# fails the run.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup-common.sh"
install_packages build tests windows
use_virtual_display
jobs="$(nproc)"

status=0

echo "=== Release build ==="
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${cmake_launcher[@]}"
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j1) || status=1

echo "=== Windows x64 build (mingw-w64), tested under Wine ==="
# Its tests compare with the Linux tree's renderer and editor drawing, so
# they come after the Release build. Each run starts with a fresh Wine prefix.
if ZELBRIN_SKIP_INSTALL=1 bash scripts/build-windows.sh; then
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

echo "=== Fuzzers (clang, libFuzzer with AddressSanitizer + UndefinedBehaviorSanitizer) ==="
# Its own tree: the coverage instrumentation reaches into the shared code,
# which the plug-in modules of the sanitizer tree could not link with.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DZELBRIN_SANITIZE=ON -DZELBRIN_FUZZ=ON -DZELBRIN_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${cmake_launcher[@]}"
cmake --build build-fuzz -j"$jobs" --target ZelbrinStateFuzzer ZelbrinMidiFuzzer ZelbrinAudioInputFuzzer ZelbrinMidiFileFuzzer \
    ZelbrinSettingsFuzzer
(cd build-fuzz && ctest --output-on-failure -R '^(StateFuzzer|MidiFuzzer|RenderFuzzer|SettingsFuzzer)\.') || status=1

echo "=== Fuzzers of the framework's plug-in wrappers (a VST3 component state, an LV2 state string) ==="
cmake --build build-fuzz -j"$jobs" --target ZelbrinVst3StateFuzzer ZelbrinLv2StateFuzzer
(cd build-fuzz && ctest --output-on-failure -R '^WrapperFuzzer\.') || status=1

echo "=== Thread tests (clang, ThreadSanitizer) ==="
# Its own tree: ThreadSanitizer cannot share a process with AddressSanitizer.
# Only the thread tests are built; the sanitizer stops at the first race.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZELBRIN_SANITIZE_THREAD=ON -DZELBRIN_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${cmake_launcher[@]}"
cmake --build build-tsan -j"$jobs" --target ZelbrinThreadTests
(cd build-tsan && ctest --output-on-failure -R '^Threads/') || status=1

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer build ==="
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZELBRIN_SANITIZE=ON -DZELBRIN_BUILD_BENCHMARKS=OFF "${cmake_launcher[@]}"
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j1) || status=1

exit "$status"
