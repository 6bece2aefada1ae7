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
    # fuzzing the state blob (libFuzzer comes with clang)
    libfuzzer-14-dev
)

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
