#!/usr/bin/env bash
# Installs everything Zelbrin needs to build, run and test, from Debian's packages.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive

packages=(
    # toolchain
    build-essential cmake pkg-config ccache clang clang-format clang-tidy libclang-rt-14-dev
    # the framework and the libraries it builds against
    juce-modules-source lv2-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libgtk-3-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    # Google Highway, for the shifter's vector kernels
    libhwy-dev
    # the XML parser that vets every state blob before the framework reads it
    libexpat1-dev
    fonts-dejavu-core
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xdotool x11-utils imagemagick jackd2 sox
    # the standalone app's end-to-end tests and its desktop entry
    python3 desktop-file-utils
    # zelbrin-render: its tests run it under script(1), setpriv(1) and prlimit(1);
    # the README's spectrogram is made from a synthetic voice and a MIDI file
    # written by Python
    bsdutils util-linux espeak-ng python3
    # the plug-in in hosts: lilv (our host tool, lv2info), jalv on JACK, and the
    # LV2 pitch shifters the benchmark compares against
    liblilv-dev lilv-utils libsndfile1-dev jalv rubberband-lv2 swh-lv2 mda-lv2
    # the DAW test: Ardour's headless tools (ardour7-lua, ardour7-export)
    ardour
    # fuzzing the state blob (libFuzzer comes with clang)
    libfuzzer-14-dev
    # the man pages (made from --help by help2man, read by man), the Debian
    # package (cpack finds the binaries with file(1) for dpkg-shlibdeps) and
    # its checks; the install tests copy the project as git lists it
    help2man man-db file dpkg-dev lintian git
    # the Windows x64 build (scripts/build-windows.sh): mingw-w64 with posix
    # threads, its zlib, dpkg-source for the libraries it cross-builds from
    # Debian's source packages; Wine for its tests, wrestool to read its resources
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    wine wine64 icoutils
)

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
