#!/usr/bin/env bash
# Installs Debian's packages for what is asked, from the lists in
# scripts/packages/: build (building and playing), tests, windows (the
# Windows cross-build and its tests under Wine). With no argument: build.
#   scripts/install-deps.sh build tests windows
set -euo pipefail

lists="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages"
packages=()

for purpose in "${@:-build}"; do
    [ -f "$lists/$purpose.txt" ] || { echo "install-deps: no package list for '$purpose'" >&2; exit 2; }
    # One or more names a line; '#' starts a comment.
    packages+=($(sed 's/#.*//' "$lists/$purpose.txt"))
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
