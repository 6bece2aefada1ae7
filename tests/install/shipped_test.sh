#!/usr/bin/env bash
# What a user gets by following the README: scripts/build.sh on a clean copy of
# the project, what `cmake --install` puts where (and the uninstall target
# takes back, also after a package was made), the man page against --help, and the Debian package that cpack
# makes of the same tree, checked by lintian and unpacked into a scratch root.
#
# Usage: shipped_test.sh build|installed-files|man-page|package <source-dir> <work-dir>
# "build" comes first; the other steps use its tree.
set -euo pipefail

step="$1"
source="$2"
work="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
copy="$work/clean-copy"
tree="$copy/build-release"
renderer="$tree/source/render/zelbrin-render"

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

# The expected files, relative to the prefix, without the comments.
expected_files() { grep -v '^#' "$here/installed-files.txt"; }

# Every file and link below a folder, relative to it, sorted.
files_below() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }

# The words of a text, one a line, so line breaks and spacing do not count.
words() { tr -s ' \t\n' '\n\n\n' | sed '/^$/d'; }

case "$step" in
build)
    # A clone holds what git tracks; edits not yet committed are taken too,
    # so the build tested is the one in the working tree.
    git -C "$source" rev-parse --git-dir > /dev/null 2>&1 || fail "$source is not a git checkout"
    rm -rf "$copy"
    mkdir -p "$copy"
    git -C "$source" ls-files -z --cached --others --exclude-standard \
        | tar -C "$source" --null --ignore-failed-read -T - -cf - 2> /dev/null | tar -C "$copy" -xf -

    (cd "$copy" && ZELBRIN_SKIP_INSTALL=1 bash scripts/build.sh)

    for built in Zelbrin_artefacts/Release/Standalone/Zelbrin \
        Zelbrin_artefacts/Release/VST3/Zelbrin.vst3/Contents/x86_64-linux/Zelbrin.so \
        Zelbrin_artefacts/Release/LV2/Zelbrin.lv2/manifest.ttl source/render/zelbrin-render; do
        [ -e "$tree/$built" ] || fail "scripts/build.sh did not build $built"
    done
    # Only the build step that writes the LV2 metadata comes from the test rig.
    [ -z "$(find "$tree/tests" -type f -perm -u+x ! -name ZelbrinFacts 2> /dev/null)" ] \
        || fail "scripts/build.sh built the tests"
    ;;

installed-files)
    # The prefix already holds another program's files, in folders Zelbrin
    # installs into too: the uninstall must leave them, and their folders.
    prefix="$work/prefix"
    rm -rf "$prefix"
    others=(share/applications/other.desktop lib/lv2/other.lv2/manifest.ttl share/man/man1/other.1.gz)
    for other in "${others[@]}"; do
        mkdir -p "$(dirname "$prefix/$other")"
        echo "$other" > "$prefix/$other"
    done
    # Every file and folder, with its mode and, for files, its content.
    state_of_prefix() { (cd "$prefix" && find . -printf '%P %y %m\n' -type f -exec md5sum {} \; | LC_ALL=C sort); }
    before="$(state_of_prefix)"

    cmake --install "$tree" --prefix "$prefix" > /dev/null

    echo "installed below the prefix:"
    files_below "$prefix" | sed 's/^/  /'
    diff -u <( (expected_files; printf '%s\n' "${others[@]}") | LC_ALL=C sort) <(files_below "$prefix") \
        || fail "other files than expected"

    unexpected_modes="$(find "$prefix" -type f \( \( -path '*/bin/*' ! -perm 0755 \) -o \( ! -path '*/bin/*' ! -perm 0644 \) \))"
    [ -z "$unexpected_modes" ] || fail "programs must be 0755, the rest 0644: $unexpected_modes"

    [ "$("$prefix/bin/zelbrin-render" --version)" = "$("$renderer" --version)" ] || fail "the installed renderer does not run"
    plugins="$(LV2_PATH="$prefix/lib/lv2" lv2ls)"
    [ "$(echo "$plugins" | wc -l)" = 1 ] || fail "lilv finds '$plugins' in the installed lib/lv2"
    LV2_PATH="$prefix/lib/lv2" lv2info "$plugins" > /dev/null || fail "lilv cannot read the installed bundle"

    # The README's order: install, make the package, uninstall. Making the
    # package installs the same tree into a staging folder of its own, which
    # must not change what the uninstall takes away.
    cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$work/package-before-uninstall" > /dev/null \
        || fail "cpack failed"
    cmake --build "$tree" --target uninstall > "$work/uninstall.log" || { cat "$work/uninstall.log"; fail "uninstall failed"; }
    diff -u <(echo "$before") <(state_of_prefix) || fail "the uninstall did not leave the prefix as it was before the install"
    echo "the uninstall left the prefix as it was"
    ;;

man-page)
    page="$tree/man/zelbrin-render.1.gz"
    help="$("$renderer" --help)"

    # What lintian asks of a man page: man and groff have nothing to say.
    for each in "$page" "$tree/man/Zelbrin.1.gz"; do
        complaints="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$each" 2>&1 > /dev/null)"
        [ -z "$complaints" ] || fail "$each: $complaints"
    done

    # Wide enough that man neither breaks nor hyphenates a line.
    rendered="$(MANWIDTH=1000 man -P cat -l "$page")"

    synopsis="$(echo "$rendered" | sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' | sed '1d;$d' | words)"
    [ "$synopsis" = "$(echo "$help" | head -1 | sed 's/^Usage: //' | words)" ] || fail "the synopsis is not --help's usage line"

    # Everything --help says after its usage line is the page's description
    # and options, word for word, in the same order.
    description="$(echo "$rendered" | sed -n '/^DESCRIPTION$/,/^EXAMPLES$/p' | sed '1d;$d' | words)"
    diff -u <(echo "$help" | tail -n +2 | words) <(echo "$description") || fail "the man page differs from --help"
    echo "the man page says what --help says"
    ;;

package)
    rm -rf "$work/package" "$work/root"
    cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" || {
        cat "$work/cpack.log"
        fail "cpack failed"
    }

    deb="$work/package/zelbrin_$("$renderer" --version)_$(dpkg --print-architecture).deb"
    [ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/package")"
    dpkg-deb --info "$deb"

    [ "$(dpkg-deb --field "$deb" Section)" = sound ] || fail "not in section sound"
    for library in libc6 libasound2 libfreetype6 libhwy1 libstdc++6; do
        dpkg-deb --field "$deb" Depends | grep -q "$library (>= " \
            || fail "dpkg-shlibdeps did not declare $library"
    done

    # No errors and no warnings: none is overridden.
    lintian --fail-on error,warning --display-level '>=warning' "$deb" || fail "lintian"

    dpkg-deb -x "$deb" "$work/root"
    echo "the package installs:"
    files_below "$work/root" | sed 's/^/  \//'
    diff -u <(expected_files | sed 's|^|usr/|' | LC_ALL=C sort) <(files_below "$work/root") \
        || fail "the package holds other files than cmake --install installs"
    ;;

*)
    fail "unknown step $step"
    ;;
esac
