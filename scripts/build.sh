#!/usr/bin/env bash
# Installs what building and playing Zelbrin need (scripts/packages/build.txt)
# and builds, in Release and without the tests or benchmarks, everything that
# is installed: the standalone app, the VST3 and LV2 plug-ins, zelbrin-render
# and the man pages, in build-release/, a tree of its own apart from the test
# command's. Then:
#   sudo cmake --install build-release                 installs them in /usr/local
#   sudo cmake --build build-release --target uninstall    removes what that installed
#   cpack -G DEB --config build-release/CPackConfig.cmake -B build-release/package
#                                                      makes the Debian package
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup-common.sh"
install_packages build
build_release_tree

echo "Built in build-release/:"
echo "  app          build-release/Zelbrin_artefacts/Release/Standalone/Zelbrin"
echo "  VST3         build-release/Zelbrin_artefacts/Release/VST3/Zelbrin.vst3"
echo "  LV2          build-release/Zelbrin_artefacts/Release/LV2/Zelbrin.lv2"
echo "  renderer     build-release/source/render/zelbrin-render"
