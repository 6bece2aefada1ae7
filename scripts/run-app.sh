#!/usr/bin/env bash
# Installs what building and playing Zelbrin need, builds the standalone app
# in the tree scripts/build.sh builds (build-release/; only what changed) and
# starts it. Arguments go to the app.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup-common.sh"
install_packages build
build_release_tree Zelbrin_Standalone
exec build-release/Zelbrin_artefacts/Release/Standalone/Zelbrin "$@"
