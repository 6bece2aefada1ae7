#!/usr/bin/env python3
"""Measures how well Zelbrin hits the pitch it is asked for, for the README.

Steady sines at several notes are bent by several intervals through the real
zelbrin-render at 48 kHz; the strongest line of each output is measured and
given in cents off the exact interval. The block also gives the wet signal's
delay and the grain rate, asked of ZelbrinFacts rather than worked out here.

  tuning-table.py --render R --facts F              prints the README block
  tuning-table.py --render R --facts F --write FILE replaces the block in FILE
  tuning-table.py --render R --facts F --check FILE fails if FILE's block differs
                                                    (by more than a cent in a figure)

Only Python's standard library is used.
"""

import argparse
import cmath
import difflib
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import textwrap
import wave

RATE = 48000
NOTES = [("A2", 110.0), ("E3", 110.0 * 2 ** (7 / 12)), ("A3", 220.0), ("E4", 220.0 * 2 ** (7 / 12)),
         ("A4", 440.0), ("E5", 440.0 * 2 ** (7 / 12)), ("A5", 880.0)]
SHIFTS = [-12, -7, -5, -2, -1, 1, 2, 5, 7, 12]
DELAY_RATES = [44100, 48000, 96000]

# The input lasts 3.2 s; the analysis skips the wet delay and the first glide,
# then decimates 8:1 (the outputs lie below 2 kHz) and looks at 2.7 s.
SECONDS = 3.2
SKIP = 12000
DECIMATION = 8
ANALYSED = 16384
# A second line within this of the strongest (half its power) is shown too.
TWIN_DB = 3.0

BEGIN = "<!-- tuning table: written by scripts/tuning-table.py, checked by the tests -->"
END = "<!-- end of tuning table -->"


def write_sine(path, frequency):
    frames = int(SECONDS * RATE)
    samples = (round(16383 * math.sin(2 * math.pi * frequency * n / RATE)) for n in range(frames))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(struct.pack("<%dh" % frames, *samples))


def read_samples(path):
    with wave.open(path, "rb") as source:
        if source.getsampwidth() != 2 or source.getnchannels() != 1:
            raise SystemExit("%s: expected 16-bit mono" % path)
        data = source.readframes(source.getnframes())
    return struct.unpack("<%dh" % (len(data) // 2), data)


def fft(values):
    """Iterative radix-2 transform of a power-of-two-long list of complex numbers."""
    n = len(values)
    out = list(values)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            out[i], out[j] = out[j], out[i]
    size = 2
    while size <= n:
        step = cmath.exp(-2j * math.pi / size)
        half = size // 2
        twiddles = [step ** k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                a = out[start + k]
                b = out[start + k + half] * twiddles[k]
                out[start + k] = a + b
                out[start + k + half] = a - b
        size *= 2
    return out


def strongest_lines(samples):
    """The frequencies and levels (dB) of the two strongest spectral peaks."""
    rate = RATE / DECIMATION
    frames = samples[SKIP:SKIP + ANALYSED * DECIMATION]
    if len(frames) < ANALYSED * DECIMATION:
        raise SystemExit("the rendering is too short to analyse")
    decimated = [sum(frames[i:i + DECIMATION]) / DECIMATION for i in range(0, len(frames), DECIMATION)]
    window = [0.5 - 0.5 * math.cos(2 * math.pi * n / ANALYSED) for n in range(ANALYSED)]
    windowed = [s * w for s, w in zip(decimated, window)]
    magnitudes = [abs(v) for v in fft(windowed)[:ANALYSED // 2]]

    lowest = int(20.0 * ANALYSED / rate)
    peaks = sorted((b for b in range(max(lowest, 1), len(magnitudes) - 1)
                    if magnitudes[b - 1] < magnitudes[b] >= magnitudes[b + 1]),
                   key=lambda b: magnitudes[b], reverse=True)[:2]

    def level(frequency):
        rotation = cmath.exp(-2j * math.pi * frequency / rate)
        phase, total = 1.0 + 0j, 0j
        for value in windowed:
            total += value * phase
            phase *= rotation
        return abs(total)

    def refine(bin_index):
        # Golden-section search for the exact top of the peak between its neighbours.
        low, high = (bin_index - 1) * rate / ANALYSED, (bin_index + 1) * rate / ANALYSED
        ratio = (math.sqrt(5) - 1) / 2
        a, b = high - ratio * (high - low), low + ratio * (high - low)
        level_a, level_b = level(a), level(b)
        while high - low > 1e-4:
            if level_a < level_b:
                low, a, level_a = a, b, level_b
                b = low + ratio * (high - low)
                level_b = level(b)
            else:
                high, b, level_b = b, a, level_a
                a = high - ratio * (high - low)
                level_a = level(a)
        top = (low + high) / 2
        return top, 20 * math.log10(level(top))

    return [refine(b) for b in peaks]


def cents(ratio):
    value = round(1200 * math.log2(ratio))
    return ("+%d" % value if value > 0 else "\u2212%d" % -value if value < 0 else "0")


def measure(render, folder, frequency, shift):
    source, rendered = os.path.join(folder, "in.wav"), os.path.join(folder, "out.wav")
    write_sine(source, frequency)
    subprocess.run([render, source, rendered, "--bend", "1" if shift > 0 else "-1", "--range", str(abs(shift)),
                    "--no-tail"], check=True)
    lines = strongest_lines(read_samples(rendered))
    target = frequency * 2 ** (shift / 12)
    shown = [lines[0]] + [line for line in lines[1:] if lines[0][1] - line[1] <= TWIN_DB]
    return " / ".join(cents(f / target) for f, _ in sorted(shown))


def shift_name(shift):
    return ("+%d" % shift) if shift > 0 else "\u2212%d" % -shift


def block(render, facts):
    geometry = json.loads(subprocess.run([facts, "json"] + [str(r) for r in DELAY_RATES], check=True,
                                         capture_output=True, text=True).stdout)["shifter"]
    lines = [BEGIN, "",
             "| Note | " + " | ".join(shift_name(s) for s in SHIFTS) + " |",
             "|---|" + "---|" * len(SHIFTS)]
    with tempfile.TemporaryDirectory() as folder:
        for name, frequency in NOTES:
            cells = [measure(render, folder, frequency, s) for s in SHIFTS]
            lines.append("| %s (%.0f Hz) | %s |" % (name, frequency, " | ".join(cells)))
    grain = geometry[str(RATE)]["windowLength"]
    delays = ["%d samples (%.1f ms) at %g kHz" % (geometry[str(r)]["restingDelay"],
                                                1000 * geometry[str(r)]["restingDelay"] / r, r / 1000)
              for r in DELAY_RATES]
    notes = ("Cents off the exact interval for a steady sine, with Bend at \u00b11 and Range set to the "
             "interval, at %d kHz. Where a cell has two values, the output holds two lines within %g dB of each "
             "other, heard as one beating tone. A grain lasts %d samples (%.1f ms) at %d kHz, so the lines of a shifted note are "
             "spaced by multiples of %.1f Hz. The wet signal is delayed at rest by %s and %s."
             % (RATE // 1000, TWIN_DB, grain, 1000 * grain / RATE, RATE // 1000, RATE / grain,
                ", ".join(delays[:-1]), delays[-1]))
    # A figure and its unit stay on one line.
    kept_together = re.sub(r"(\d) (ms|kHz|Hz|dB|samples)\b", "\\1\0\\2", notes)
    lines += [""] + [line.replace("\0", " ") for line in textwrap.wrap(kept_together, 79)] + ["", END]
    return "\n".join(lines) + "\n"


def same_within_a_cent(written, measured):
    """The blocks read the same, each figure within a cent: the last digit of a
    rounded measurement may differ from one build to another."""
    def tokens(text):
        return text.replace("\u2212", "-").split()

    def close(a, b):
        try:
            return abs(int(a) - int(b)) <= 1
        except ValueError:
            return a == b

    first, second = tokens(written), tokens(measured)
    return len(first) == len(second) and all(close(a, b) for a, b in zip(first, second))


def find_block(text):
    """Where the block starts and ends (past its last line) in a file's text."""
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        raise SystemExit("no tuning table in the file (%s ... %s)" % (BEGIN, END))
    return start, end + len(END) + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--render", required=True, help="the zelbrin-render program")
    parser.add_argument("--facts", required=True, help="the ZelbrinFacts program")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--write", metavar="FILE", help="replace the block in FILE")
    mode.add_argument("--check", metavar="FILE", help="fail if the block in FILE differs")
    arguments = parser.parse_args()

    measured = block(arguments.render, arguments.facts)

    if arguments.write or arguments.check:
        with open(arguments.write or arguments.check, encoding="utf-8") as f:
            text = f.read()
        start, end = find_block(text)

    if arguments.write:
        with open(arguments.write, "w", encoding="utf-8") as f:
            f.write(text[:start] + measured + text[end:])
    elif arguments.check:
        written = text[start:end]
        if not same_within_a_cent(written, measured):
            sys.stdout.writelines(difflib.unified_diff(written.splitlines(True), measured.splitlines(True),
                                                       "as written", "as measured now"))
            print("The tuning table is out of date: run scripts/tuning-table.py --write README.md")
            return 1
        print("The tuning table matches the measurements.")
    else:
        sys.stdout.write(measured)
    return 0


if __name__ == "__main__":
    sys.exit(main())
