# Shared by the set-up scripts (source it): the project root, Debian's
# packages, ccache, and a virtual display for what draws or opens windows.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Installs the Debian packages for the purposes given (build, tests,
# windows: the lists in scripts/packages/), unless ZELBRIN_SKIP_INSTALL=1.
install_packages()
{
    if [ "${ZELBRIN_SKIP_INSTALL:-0}" != "1" ]; then
        bash "$root/scripts/install-deps.sh" "$@"
    fi
}

# ccache makes rebuilds cheap, also across fresh clones of the project:
# cmake_launcher holds the options that give it to CMake.
cmake_launcher=()
if command -v ccache > /dev/null; then
    cmake_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

# The user's tree, build-release/: Release, without the tests and benchmarks.
# Builds the targets given (everything when none are).
build_release_tree()
{
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZELBRIN_BUILD_TESTS=OFF -DZELBRIN_BUILD_BENCHMARKS=OFF \
        "${cmake_launcher[@]}"
    local targets=()
    [ "$#" -eq 0 ] || targets=(--target "$@")
    cmake --build build-release -j"$(nproc)" "${targets[@]}"
}

# Starts Xvfb unless a display is given, and stops it when the script ends.
use_virtual_display()
{
    [ -n "${DISPLAY:-}" ] && return 0

    local display=":$((90 + RANDOM % 100))"
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
    virtual_display_pid=$!
    trap 'kill "$virtual_display_pid" 2> /dev/null || true' EXIT
    export DISPLAY="$display"

    for _ in $(seq 50); do
        xdpyinfo > /dev/null 2>&1 && break
        sleep 0.1
    done
}
