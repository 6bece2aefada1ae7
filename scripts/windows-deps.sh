#!/usr/bin/env bash
# The libraries the Windows x64 build links, cross-built with mingw-w64 from
# Debian's own source packages (Debian ships no MinGW builds of them), and
# the prefix they are installed in printed on standard output; everything
# else goes to standard error. scripts/build-windows.sh runs it.
#
# The prefix is a cache outside the clone,
#   ${XDG_CACHE_HOME:-~/.cache}/zelbrin/windows-deps/<key>,
# whose key is a hash of this script (the pins and the recipes below), the
# toolchain file and the versions of the compilers and tools that build them.
# A fresh clone on a machine that built them once reuses them; anything that
# changes the result makes a new entry. An entry is built in a folder of its
# own and renamed into place only when complete, so an interrupted build is
# never taken for one; each reuse checks the pinned checksums of the sources
# it was built from again.
#
# ZELBRIN_WINDOWS_DEPS_CACHE names another cache folder.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup-common.sh"
exec 3>&1 1>&2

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
googletest_options="-DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF"

# What the result depends on besides this script and the toolchain file.
tool_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
               mingw-w64-x86-64-dev libz-mingw-w64-dev cmake googletest)

cache="${ZELBRIN_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zelbrin/windows-deps}"
key="$({
    cat "$root/scripts/windows-deps.sh" "$toolchain"
    dpkg-query -W -f '${Package} ${Version}\n' "${tool_packages[@]}"
} | sha256sum | cut -c1-16)"
entry="$cache/$key"

# Each .dsc the entry was built from, checked against its pin.
check_sources() # folder-of-dsc-files
{
    local library package version sha256 dsc
    for library in "${libraries[@]}"; do
        read -r package version sha256 _ <<< "$library"
        dsc="$1/${package}_${version#*:}.dsc"
        if ! [ -f "$dsc" ] || ! echo "$sha256  $dsc" | sha256sum --check --quiet --status; then
            echo "windows-deps: $dsc does not match its pinned checksum" >&2
            return 1
        fi
    done
}

if [ -f "$entry/recipe" ]; then
    check_sources "$entry/sources" || { echo "windows-deps: remove $entry to build it again" >&2; exit 1; }
    touch "$entry/recipe"
    echo "$entry" >&3
    exit 0
fi

# Building a new entry: everything happens in a folder of this run's own.
mkdir -p "$cache"
# Folders of earlier runs that ended before completing their entry.
for stale in "$cache"/*.partial-*; do
    [ -d "$stale" ] || continue
    kill -0 "${stale##*.partial-}" 2> /dev/null || rm -rf "$stale"
done
# An entry appears whole, recipe and all; a folder without one was left by
# hand. Entries that no build has used for two months go too.
if [ -d "$entry" ] && [ ! -f "$entry/recipe" ]; then
    rm -rf "$entry"
fi
find "$cache" -mindepth 2 -maxdepth 2 -name recipe -mtime +60 -printf '%h\0' | xargs -0 -r rm -rf

work="$cache/$key.partial-$$"
rm -rf "$work"
# ccache sees the sources by paths inside this folder, so a later entry that
# rebuilds the same library reuses its objects.
export CCACHE_BASEDIR="$work"
# The libraries install for their final place (their pkg-config and CMake
# files name it) under a staging root, which is moved there at the end.
stage="$work/stage"
prefix="$entry"
installed="$stage$prefix"
mkdir -p "$installed/share/licences" "$installed/sources"
echo "=== The libraries for Windows x64, into $entry ==="

# A private apt configuration: source indexes for bookworm in the work folder,
# leaving the machine's own sources.list alone.
apt_dir="$work/apt"
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o APT::Sandbox::User=root -q
)

fetch_source() # package version sha256 folder
{
    local package="$1" version="$2" sha256="$3" folder="$4"
    local download="$work/downloads"
    local dsc="$download/${package}_${version#*:}.dsc"

    if [ ! -f "$apt_dir/lists.done" ]; then
        mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
        echo "deb-src http://deb.debian.org/debian bookworm main" > "$apt_dir/sources.list"
        logged apt-get "${apt_options[@]}" update
        touch "$apt_dir/lists.done"
    fi

    mkdir -p "$download" "$(dirname "$folder")"
    (cd "$download" && logged apt-get "${apt_options[@]}" source --download-only "$package=$version")

    if ! echo "$sha256  $dsc" | sha256sum --check --quiet; then
        echo "windows-deps: $dsc does not match its pinned checksum" >&2
        exit 1
    fi
    cp "$dsc" "$installed/sources/"

    # dpkg-source checks the tarballs against the .dsc and applies Debian's patches.
    logged dpkg-source -x "$dsc" "$folder"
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
# that goes into the programs, for the packages.
after_install() # package
{
    case "$1" in
        googletest) ;; # only in the tests
        *) cp "$source_dir/debian/copyright" "$installed/share/licences/$1.txt" ;;
    esac

    case "$1" in
        flac)
            # A static libFLAC must be declared as one to its users too, or
            # they look for its functions in a DLL; it is built with gcc's
            # stack protector, whose MinGW run-time is a library of its own.
            sed -i -e 's/^Cflags: .*/& -DFLAC__NO_DLL/' -e 's/^Libs.private: .*/& -lssp/' "$installed/lib/pkgconfig/flac.pc"
            ;;
        libjpeg-turbo)
            # The framework's JPEG loader wants the library's internal header
            # too, and declares everything inside its own namespace, where the
            # `boolean` of Windows' rpcndr.h is not seen: the header's own
            # typedef (the same unsigned char) must always be there.
            cp "$source_dir/jpegint.h" "$installed/include/"
            sed -i 's/^#ifndef __RPCNDR_H__.*$/#if 1/' "$installed/include/jconfig.h"
            ;;
        highway)
            # The shifter's vector cosine comes from one of Highway's contrib
            # headers, which needs nothing compiled; the library's build
            # installs it only along with the contrib libraries, which
            # nothing here uses.
            install -D -m 644 "$source_dir/hwy/contrib/math/math-inl.h" "$installed/include/hwy/contrib/math/math-inl.h"
            ;;
    esac
}

# Runs a step of a library's build with its output in the library's log,
# which is shown when the step fails.
logged()
{
    if ! "$@" >> "$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "windows-deps: failed: $*; the whole log is $log" >&2
        return 1
    fi
}

build_library() # package version sha256 cmake-options...
{
    local package="$1" version="$2" sha256="$3"
    shift 3

    echo "=== $package $version for Windows x64 ==="
    source_dir="$work/source/$package"
    log="$work/build-$package.log"
    if [ "$package" = googletest ]; then
        mkdir -p "$work/source" && cp -r "$googletest_source" "$source_dir"
    else
        fetch_source "$package" "$version" "$sha256" "$source_dir"
    fi

    local cmake_dir="$source_dir"
    [ -f "$source_dir/CMakeLists.txt" ] || cmake_dir="$source_dir/$package"

    before_build "$package"
    logged cmake -S "$cmake_dir" -B "$work/build/$package" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON "${cmake_launcher[@]}" "$@"
    logged cmake --build "$work/build/$package" -j"$jobs"
    DESTDIR="$stage" logged cmake --install "$work/build/$package"
    after_install "$package"
}

for library in "${libraries[@]}"; do
    # shellcheck disable=SC2086 # the options are words
    build_library $library
done
# shellcheck disable=SC2086
build_library googletest "$(dpkg-query -W -f '${Version}' googletest)" - $googletest_options

# Linked into every program as well: zlib and mingw-w64's run-time (its POSIX
# threads library among them); the compiler's own run-time needs no notice.
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$installed/share/licences/zlib.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$installed/share/licences/mingw-w64-runtime.txt"

check_sources "$installed/sources"
printf '%s\n' "${libraries[@]}" > "$installed/recipe"

# Into place in one step. Another run that finished the same entry first wins;
# its libraries are the same.
if ! mv -T "$installed" "$entry" 2> /dev/null; then
    [ -f "$entry/recipe" ] || { echo "windows-deps: cannot move the libraries to $entry" >&2; exit 1; }
fi
rm -rf "$work"
echo "$entry" >&3
