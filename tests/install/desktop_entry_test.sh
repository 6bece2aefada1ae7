#!/usr/bin/env bash
# Installs the built app into a scratch prefix and checks what a Linux desktop
# needs to list it: a valid desktop entry named "Zelbrin" that starts the
# installed binary, and its icon at 16, 32, 48 and 256 pixels.
#
# Usage: desktop_entry_test.sh <build-dir> <scratch-dir>
set -euo pipefail

build="$1"
prefix="$2/prefix"
rm -rf "$prefix"

cmake --install "$build" --prefix "$prefix" > /dev/null

entry="$prefix/share/applications/zelbrin.desktop"
desktop-file-validate "$entry"

value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Name)" = "Zelbrin" ] || { echo "the entry is not named Zelbrin"; exit 1; }
[ -x "$prefix/bin/$(value Exec)" ] || { echo "the entry does not start the installed app"; exit 1; }

icon="$(value Icon)"
for size in 16 32 48 256; do
    file="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    [ -f "$file" ] || { echo "no $size px icon"; exit 1; }
    [ "$(identify -format '%wx%h %[channels]' "$file")" = "${size}x${size} srgba" ] \
        || { echo "the $size px icon is $(identify -format '%wx%h %[channels]' "$file")"; exit 1; }
done

echo "desktop entry and icons installed"
