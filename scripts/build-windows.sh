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
# program links, so they are cross-built first from Debian's own source
# packages, at the versions pinned below, into build-windows/deps/ (once; a
# later run reuses them while their pins are unchanged).
#
# Usage: scripts/build-windows.sh [cmake --build arguments, e.g. --target Zelbrin_Standalone]
# ZELBRIN_SKIP_INSTALL=1 skips installing Debian's packages.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup-common.sh"
install_packages build windows

build="$root/build-windows"
deps="$build/deps"
prefix="$deps/prefix"
jobs="$(nproc)"
toolchain="$root/cmake/MinGW64Toolchain.cmake"

# The libraries, one a line: Debian source package, version, SHA-256 of its
# .dsc (which in turn holds the checksums of the tarballs it names), and the
# options of the library's own CMake build. Everything is static; whatever
# the program does not use (tools, tests, shared libraries, Ogg in FLAC) is off.
# A version that the archive no longer serves (a point release replaced it)
# fails the download: pin the one `apt-cache showsrc` then lists for bookworm.
libraries=(
    "libpng1.6 1.6.39-2+deb12u5 7b86211030a34deb6b0a2cd7e1d9db0fe92443fd30cab537fb89b1e7f7c9f188 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF"
    "libjpeg-turbo 1:2.1.5-2 d718ead0dfbcbc8523665c02a7f7152e31039ded641d022868722623bb3b486d -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF"
    "flac 1.4.2+ds-2 2f855e77c68e3e9818b47553bb4f33918fb558fe9cf58b30a089a99f811d3beb -DBUILD_SHARED_LIBS=OFF -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF"
    "expat 2.5.0-1+deb12u2 6fc87dbd01f49999ed368cfb37c08d35e41348dda2281d60642f3aa14cb77e32 -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF"
    "highway 1.0.3-3+deb12u1 e85a23bede87aaf121fc530d30ccfa30d0d9e5620ea51736578620e5d3245401 -DBUILD_SHARED_LIBS=OFF -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF -DBUILD_TESTING=OFF"
)

# Debian's googletest package ships GoogleTest's sources; the cross-built
# tests link a build of them.
googletest_source=/usr/src/googletest

# A private apt configuration: source indexes for bookworm, in the build tree,
# leaving the machine's own sources.list alone.
apt_dir="$deps/apt"
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o APT::Sandbox::User=root -q
)

fetch_source() # package version sha256 folder
{
    local package="$1" version="$2" sha256="$3" folder="$4"
    local download="$deps/downloads"
    local dsc="$download/${package}_${version#*:}.dsc"

    if [ ! -f "$apt_dir/lists.done" ]; then
        mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
        echo "deb-src http://deb.debian.org/debian bookworm main" > "$apt_dir/sources.list"
        apt-get "${apt_options[@]}" update > "$deps/apt.log"
        touch "$apt_dir/lists.done"
    fi

    mkdir -p "$download"
    if [ ! -f "$dsc" ]; then
        (cd "$download" && apt-get "${apt_options[@]}" source --download-only "$package=$version") >> "$deps/apt.log"
    fi

    if ! echo "$sha256  $dsc" | sha256sum --check --quiet; then
        echo "build-windows: $dsc does not match its pinned checksum" >&2
        exit 1
    fi

    # dpkg-source checks the tarballs against the .dsc and applies Debian's patches.
    rm -rf "$folder"
    mkdir -p "$(dirname "$folder")"
    dpkg-source -x "$dsc" "$folder" >> "$deps/apt.log" 2>&1
}

# Fixes to the sources, before the library's own CMake build.
before_build() # package
{
    case "$1" in
        expat)
            # Debian's security patches test XML_DTD == 1, as its autotools
            # build defines it; expat's CMake build defines it empty.
            sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$source_dir/expat/expat_config.h.cmake"
            ;;
    esac
}

# Fixes to the installed files that the libraries' own builds get wrong for
# this use, applied after their install step; and the licence of each library
# that goes into the programs, for the zip.
after_install() # package
{
    mkdir -p "$prefix/share/licences"
    case "$1" in
        googletest) ;; # only in the tests
        *) cp "$source_dir/debian/copyright" "$prefix/share/licences/$1.txt" ;;
    esac

    case "$1" in
        flac)
            # A static libFLAC must be declared as one to its users too, or
            # they look for its functions in a DLL; it is built with gcc's
            # stack protector, whose MinGW run-time is a library of its own.
            sed -i -e 's/^Cflags: .*/& -DFLAC__NO_DLL/' -e 's/^Libs.private: .*/& -lssp/' "$prefix/lib/pkgconfig/flac.pc"
            ;;
        libjpeg-turbo)
            # The framework's JPEG loader wants the library's internal header
            # too, and declares everything inside its own namespace, where the
            # `boolean` of Windows' rpcndr.h is not seen: the header's own
            # typedef (the same unsigned char) must always be there.
            cp "$source_dir/jpegint.h" "$prefix/include/"
            sed -i 's/^#ifndef __RPCNDR_H__.*$/#if 1/' "$prefix/include/jconfig.h"
            ;;
    esac
}

# Runs a step of a library's build with its output in the library's log,
# which is shown when the step fails.
logged()
{
    if ! "$@" >> "$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "build-windows: failed: $*; the whole log is $log" >&2
        return 1
    fi
}

# A library is rebuilt when its line in the table changes.
build_library() # package version sha256 cmake-options...
{
    local package="$1" version="$2" sha256="$3"
    shift 3
    local stamp="$deps/stamps/$package" recipe="$package $version $sha256 $*"

    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]; then
        return
    fi

    echo "=== $package $version for Windows x64 ==="
    source_dir="$deps/source/$package"
    if [ "$package" = googletest ]; then
        rm -rf "$source_dir" && mkdir -p "$deps/source" && cp -r "$googletest_source" "$source_dir"
    else
        fetch_source "$package" "$version" "$sha256" "$source_dir"
    fi

    local cmake_dir="$source_dir"
    [ -f "$source_dir/CMakeLists.txt" ] || cmake_dir="$source_dir/$package"

    before_build "$package"
    rm -rf "$deps/build/$package"
    log="$deps/build-$package.log"
    : > "$log"
    logged cmake -S "$cmake_dir" -B "$deps/build/$package" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON "${cmake_launcher[@]}" "$@"
    logged cmake --build "$deps/build/$package" -j"$jobs"
    logged cmake --install "$deps/build/$package"
    after_install "$package"

    mkdir -p "$deps/stamps"
    echo "$recipe" > "$stamp"
}

mkdir -p "$prefix"
for library in "${libraries[@]}"; do
    # shellcheck disable=SC2086 # the options are words
    build_library $library
done
# The shifter's vector cosine comes from one of Highway's contrib headers,
# which needs nothing compiled; the library's build installs it only along
# with the contrib libraries, which nothing here uses.
install -D -m 644 "$deps/source/highway/hwy/contrib/math/math-inl.h" "$prefix/include/hwy/contrib/math/math-inl.h"

# Linked into every program as well: zlib and mingw-w64's run-time (its POSIX
# threads library among them); the compiler's own run-time needs no notice.
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/share/licences/zlib.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$prefix/share/licences/mingw-w64-runtime.txt"

googletest_version="$(dpkg-query -W -f '${Version}' googletest)"
build_library googletest "$googletest_version" - -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF

echo "=== Zelbrin for Windows x64 ==="
# pkg-config is asked again each time (CMake would keep its first answers),
# so a library rebuilt with other flags reaches the program.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZELBRIN_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DZELBRIN_BUILD_BENCHMARKS=OFF "${cmake_launcher[@]}" -U '__pkg_config_checked_*'
cmake --build "$build" -j"$jobs" "$@"
