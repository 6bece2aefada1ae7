#!/usr/bin/env bash
# Draws the Zelbrin mark and the application icons with ImageMagick.
#
# The mark is a dark rounded tile holding a knob: a 270-degree track whose red
# value arc has been turned past the top, and a "Z" whose diagonal is a bent,
# red pitch curve. It is drawn on a 1024 px canvas with a transparent
# surround. The icons are the same mark scaled down; at 16 and 32 px the knob
# is left out and the glyph drawn heavier so it stays legible.
#
# Curves are drawn as polylines computed here (ImageMagick 6 closes stroked
# open paths, which would add a chord to every arc).
#
# Usage: scripts/make-logo.sh [output-folder]   (default: resources/)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/resources}"
mkdir -p "$out"

red="#e10600"
dimRed="#2a0000"

# Points of a circular arc, angles in degrees clockwise from 12 o'clock.
arc() # cx cy r fromDeg toDeg
{
    awk -v cx="$1" -v cy="$2" -v r="$3" -v a0="$4" -v a1="$5" 'BEGIN {
        n = 96; pi = atan2 (0, -1)
        for (i = 0; i <= n; ++i) {
            a = (a0 + (a1 - a0) * i / n) * pi / 180
            printf "%.1f,%.1f ", cx + r * sin (a), cy - r * cos (a)
        }
    }'
}

# Points of a cubic Bezier curve.
cubic() # x0 y0 x1 y1 x2 y2 x3 y3
{
    awk -v x0="$1" -v y0="$2" -v x1="$3" -v y1="$4" -v x2="$5" -v y2="$6" -v x3="$7" -v y3="$8" 'BEGIN {
        n = 64
        for (i = 0; i <= n; ++i) {
            t = i / n; u = 1 - t
            a = u * u * u; b = 3 * u * u * t; c = 3 * u * t * t; d = t * t * t
            printf "%.1f,%.1f ", a * x0 + b * x1 + c * x2 + d * x3, a * y0 + b * y1 + c * y2 + d * y3
        }
    }'
}

# $1 output, $2 ring width (0 = no knob), $3 glyph stroke width, $4 glyph half size
draw_mark()
{
    local file="$1" ringWidth="$2" glyphWidth="$3" half="$4"
    local l=$((512 - half)) r=$((512 + half)) t=$((512 - half * 9 / 10)) b=$((512 + half * 9 / 10))
    local knob=() glyph=()

    if [ "$ringWidth" -gt 0 ]; then
        knob=(-fill none -strokewidth "$ringWidth"
              -stroke "$dimRed" -draw "stroke-linecap round stroke-linejoin round polyline $(arc 512 512 358 -135 135)"
              -stroke "$red" -draw "stroke-linecap round stroke-linejoin round polyline $(arc 512 512 358 -135 35)")
    fi

    glyph=(-fill none -strokewidth "$glyphWidth"
           -stroke white -draw "stroke-linecap round stroke-linejoin round polyline $l,$t $r,$t"
           -stroke white -draw "stroke-linecap round stroke-linejoin round polyline $l,$b $r,$b"
           -stroke "$red" -draw "stroke-linecap round stroke-linejoin round polyline $(cubic $r $t $((r - half * 2 / 5)) $((t + half / 5)) $((l + half * 3 / 5)) $((b - half / 5)) $l $b)")

    convert -size 1024x1024 xc:none \
        \( -size 960x960 radial-gradient:'#202020'-'#0a0a0a' -alpha set \
           \( -size 960x960 xc:none -fill white -draw 'roundrectangle 0,0 959,959 190,190' \) \
           -compose dst-in -composite \) -geometry +32+32 -compose over -composite \
        -fill none -stroke '#3a0806' -strokewidth 8 -draw 'roundrectangle 36,36 987,987 188,188' \
        "${knob[@]}" "${glyph[@]}" \
        -define png:color-type=6 -define png:exclude-chunk=date,time "$file"
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

draw_mark "$out/zelbrin-logo.png" 68 80 176
draw_mark "$tmp/heavy.png" 84 96 160
draw_mark "$tmp/glyph.png" 0 150 270

# Icons are 8 bits per channel: the 256 px image goes into the Windows icon
# as a PNG, which older versions of Explorer show only at that depth.
icon() # source size
{
    convert "$1" -filter Lanczos -resize "$2x$2" -depth 8 -define png:color-type=6 -define png:exclude-chunk=date,time "$out/zelbrin-icon-$2.png"
}

icon "$out/zelbrin-logo.png" 256
icon "$tmp/heavy.png" 48
icon "$tmp/glyph.png" 32
icon "$tmp/glyph.png" 16

# One Windows icon file carrying all four sizes.
convert "$out/zelbrin-icon-16.png" "$out/zelbrin-icon-32.png" "$out/zelbrin-icon-48.png" \
    "$out/zelbrin-icon-256.png" "$out/zelbrin.ico"
