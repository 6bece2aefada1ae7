#!/usr/bin/env python3
"""Writes the README's tuning table: how well Zelbrin hits the pitch it is asked for.

Steady sines on the notes of an octave and around it are bent by the
intervals a harmony uses through the real zelbrin-render at 48 kHz, with the
classic grain and with pitch tracking; ZelbrinTuning measures the outputs
(the strongest line and the strongest other one near it, and with pitch
tracking the wet delay) and this script lays the figures out. The shifter's
geometry is asked of ZelbrinFacts rather than worked out here.

  tuning-table.py --render R --facts F --tuning T              prints the README block
  tuning-table.py --render R --facts F --tuning T --write FILE replaces the block in FILE
  tuning-table.py --render R --facts F --tuning T --check FILE fails if FILE's block differs
                                                               (a figure by more than the last
                                                               digit of a measurement may move)

Only Python's standard library is used.
"""

import argparse
import difflib
import json
import re
import subprocess
import sys
import textwrap
import time

RATE = 48000
DELAY_RATES = [44100, 48000, 96000]

# A second line within this of the strongest (half its power) is shown too.
TWIN_DB = 3.0

BEGIN = "<!-- tuning table: written by scripts/tuning-table.py, checked by the tests -->"
END = "<!-- end of tuning table -->"

# How far a figure may move from one build to another (the last digit of a
# rounded measurement, the noise floor far below a tone), by its unit.
TOLERANCES = {"": 1.0, "dB": 3.0, "ms": 0.5}


def signed(value):
    value = round(value)
    return ("+%d" % value if value > 0 else "\u2212%d" % -value if value < 0 else "0")


def cell(cents):
    return " / ".join(signed(c) for c in cents)


def shift_name(shift):
    return ("+%d" % shift) if shift > 0 else "\u2212%d" % -shift


def decibels(value):
    return "\u2212%d dB" % round(-value) if value < 0 else "%d dB" % round(value)


def milliseconds(value):
    return ("%.1f" % value).replace("-", "\u2212")


def block(render, facts, tuning):
    geometry = json.loads(subprocess.run([facts, "json"] + [str(r) for r in DELAY_RATES], check=True,
                                         capture_output=True, text=True).stdout)["shifter"]
    started = time.monotonic()
    figures = json.loads(subprocess.run([tuning, "readme", render], check=True, capture_output=True,
                                        text=True).stdout)
    print("measured in %.0f s" % (time.monotonic() - started), file=sys.stderr)

    shifts = figures["shifts"]
    classic_delay = 1000 * geometry[str(RATE)]["restingDelay"] / RATE
    lines = [BEGIN, "",
             "| Note | Grain | " + " | ".join(shift_name(s) for s in shifts) + " | Other lines | Delay |",
             "|---|---|" + "---|" * (len(shifts) + 2)]
    for note in figures["notes"]:
        delays = note["trackingDelayMs"]
        name = "%s (%.0f Hz)" % (note["name"], note["frequency"])
        lines.append("| %s | classic | %s | %s | %s ms |"
                     % (name, " | ".join(cell(c) for c in note["classic"]["cents"]),
                        decibels(note["classic"]["otherDb"]), milliseconds(classic_delay)))
        lines.append("| | tracking | %s | %s | %s\u2013%s ms |"
                     % (" | ".join(cell(c) for c in note["tracking"]["cents"]), decibels(note["tracking"]["otherDb"]),
                        milliseconds(min(delays)), milliseconds(max(delays))))

    grain = geometry[str(RATE)]["windowLength"]
    delays = ["%d samples (%.1f ms) at %g kHz" % (geometry[str(r)]["restingDelay"],
                                                1000 * geometry[str(r)]["restingDelay"] / r, r / 1000)
              for r in DELAY_RATES]
    aligned = geometry[str(RATE)]["trackingAlignedLatency"]
    notes = ("Cents off the exact interval for a steady sine, with Bend at \u00b11 and Range set to the "
             "interval, at %d kHz, with the classic grain and with pitch tracking (\"Track pitch (in tune)\"). "
             "Where a cell has two values, the output holds two lines within %g dB of each other, heard as one "
             "beating tone. Other lines: the strongest line within 30%% of the note's pitch besides the one "
             "played, below it, the worst over the ten intervals. The classic grain lasts %d samples (%.1f ms) "
             "at %d kHz, so the lines of a shifted note are spaced by multiples of %.1f Hz; its wet signal is "
             "delayed at rest by %s and %s. With pitch tracking the delay is the least and the most over the "
             "ten intervals (it lands within a period of the note above the least a grain of whole periods "
             "allows, wherever the note's phase leaves it); aligned with other tracks it is held at %d samples "
             "(%.1f ms) at %d kHz."
             % (RATE // 1000, TWIN_DB, grain, 1000 * grain / RATE, RATE // 1000, RATE / grain,
                ", ".join(delays[:-1]), delays[-1], aligned, 1000 * aligned / RATE, RATE // 1000))
    # A figure and its unit stay on one line.
    kept_together = re.sub(r"(\d) (ms|kHz|Hz|dB|samples)\b", "\\1\0\\2", notes)
    lines += [""] + [line.replace("\0", " ") for line in textwrap.wrap(kept_together, 79)] + ["", END]
    return "\n".join(lines) + "\n"


def same_within_tolerance(written, measured):
    """The blocks read the same, each figure within what its last digit may
    move from one build to another (TOLERANCES, by the unit after it)."""
    def tokens(text):
        return re.findall(r"[+-]?\d+(?:\.\d+)?|[^\s\d+-]+|[+-]", text.replace("\u2212", "-").replace("\u2013", " "))

    def units(items):
        return [items[i + 1] if i + 1 < len(items) and items[i + 1] in TOLERANCES else "" for i in range(len(items))]

    first, second = tokens(written), tokens(measured)
    if len(first) != len(second):
        return False
    for a, b, unit in zip(first, second, units(first)):
        try:
            if abs(float(a) - float(b)) > TOLERANCES[unit]:
                return False
        except ValueError:
            if a != b:
                return False
    return True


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
    parser.add_argument("--tuning", required=True, help="the ZelbrinTuning program")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--write", metavar="FILE", help="replace the block in FILE")
    mode.add_argument("--check", metavar="FILE", help="fail if the block in FILE differs")
    arguments = parser.parse_args()

    measured = block(arguments.render, arguments.facts, arguments.tuning)

    if arguments.write or arguments.check:
        with open(arguments.write or arguments.check, encoding="utf-8") as f:
            text = f.read()
        start, end = find_block(text)

    if arguments.write:
        with open(arguments.write, "w", encoding="utf-8") as f:
            f.write(text[:start] + measured + text[end:])
    elif arguments.check:
        written = text[start:end]
        if not same_within_tolerance(written, measured):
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
