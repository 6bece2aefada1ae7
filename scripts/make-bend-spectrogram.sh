#!/usr/bin/env bash
# Makes the README's picture of a bend: a 440 Hz sine and a spoken sentence,
# each bent up an octave and down an octave by the same MIDI pitch-wheel curve
# through zelbrin-render, drawn as spectrograms above the untouched voice.
#
# Usage: scripts/make-bend-spectrogram.sh [path/to/zelbrin-render] [output.png]
# Needs espeak-ng and sox (scripts/install-deps.sh installs both).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
renderer="${1:-$root/build/source/render/zelbrin-render}"
image="${2:-$root/docs/zelbrin-render-bend.png}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The voice, at the studio rate the renderer keeps.
espeak-ng -v en-us -s 125 -p 40 -w "$work/spoken.wav" \
    "Zelbrin bends the pitch of a voice: up an octave, down an octave, and home again."
sox "$work/spoken.wav" -r 48000 -b 24 "$work/voice.wav"
sox -n -r 48000 -b 24 "$work/sine.wav" synth "$(soxi -D "$work/voice.wav")" sine 440 gain -6

# The wheel: at rest for half a second, up to the top, down to the bottom and
# back to the centre, one move every 10 ms, in a one-track Standard MIDI File
# (500 ticks per beat at the default 120 bpm: a tick is a millisecond).
seconds="$(soxi -D "$work/voice.wav")"
python3 - "$work/wheel.mid" "$seconds" <<'PY'
import struct, sys

path, length_ms = sys.argv[1], int(float(sys.argv[2]) * 1000)
rest, up_end, down_end = 500, 500 + 0.3 * (length_ms - 500), 500 + 0.75 * (length_ms - 500)

def wheel_at(ms):
    """The wheel's 14-bit value: centre, rise to top, fall to bottom, return."""
    if ms < rest:
        position = 0.0
    elif ms < up_end:
        position = (ms - rest) / (up_end - rest)
    elif ms < down_end:
        position = 1.0 - 2.0 * (ms - up_end) / (down_end - up_end)
    else:
        position = -1.0 + (ms - down_end) / (length_ms - down_end)
    return max(0, min(16383, round(8192 + position * (8191 if position > 0 else 8192))))

def variable_length(n):
    out = [n & 0x7F]
    while n > 127:
        n >>= 7
        out.insert(0, (n & 0x7F) | 0x80)
    return bytes(out)

events, previous = b"", 0
for ms in range(0, length_ms, 10):
    value = wheel_at(ms)
    events += variable_length(ms - previous) + bytes([0xE0, value & 0x7F, value >> 7])
    previous = ms
events += variable_length(0) + bytes([0xFF, 0x2F, 0x00])

with open(path, "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 500))
    f.write(b"MTrk" + struct.pack(">I", len(events)) + events)
PY

for take in sine voice; do
    "$renderer" "$work/$take.wav" "$work/$take-bent.wav" --midi "$work/wheel.mid" --range 12
done

# Three panels from one three-channel file, the spectrum up to 2.5 kHz:
# the bent sine, the bent voice, and the voice as spoken.
sox -M "$work/sine-bent.wav" "$work/voice-bent.wav" "$work/voice.wav" -n rate 5k \
    spectrogram -x 1200 -y 240 -z 75 \
    -t "zelbrin-render --midi wheel.mid --range 12: the pitch wheel bends up an octave, down an octave, and back" \
    -c "top: 440 Hz sine, bent   middle: voice, bent   bottom: voice as spoken" \
    -o "$image"

echo "wrote $image"
