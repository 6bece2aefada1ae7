#!/usr/bin/env python3
"""The Windows renderer, zelbrin-render.exe under Wine, against the Linux
renderer: the same input files and options must give the same output.

    wine_render_test.py --wine-prefix DIR --render zelbrin-render.exe --linux-render TOOL
                        --linux-state-tool TOOL --work DIR

Both programs are built from the same sources by gcc 12 with the same
options; only the C libraries' maths functions differ, so the outputs must
agree to within 1e-6 (a float WAV), or to the last bit of a 24-bit file.
Prints the largest difference of each case.
"""

import array
import os
import struct
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "app"))
from app_under_xvfb import fresh_folder, linux_tools_built, log, option_parser, verdict  # noqa: E402
from wine_programs import WINE_RUN, wait_for_wineserver, wine_path  # noqa: E402

TIMEOUT = 300
RATE = 48000


def write_wheel_midi(path, seconds):
    """A one-track Standard MIDI File whose pitch wheel sweeps up, down and
    home again, one move every 10 ms (a tick is a millisecond at 120 bpm)."""
    events, previous = b"", 0
    length = int(seconds * 1000)
    for ms in range(0, length, 10):
        phase = ms / length
        position = 4 * phase if phase < 0.25 else 2 - 4 * phase if phase < 0.75 else 4 * phase - 4
        value = max(0, min(16383, round(8192 + position * 8191)))
        delta, previous = ms - previous, ms
        varlen = [delta & 0x7F]
        while delta > 127:
            delta >>= 7
            varlen.insert(0, (delta & 0x7F) | 0x80)
        events += bytes(varlen) + bytes([0xE1, value & 0x7F, value >> 7])
    events += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 500))
        f.write(b"MTrk" + struct.pack(">I", len(events)) + events)


def samples(path):
    """Every sample of an audio file as a float, through sox."""
    raw = subprocess.run(["sox", path, "-t", "f32", "-"], check=True, capture_output=True, timeout=TIMEOUT).stdout
    return array.array("f", raw)


def main():
    args = option_parser(("--wine-prefix", "--render", "--linux-render", "--linux-state-tool", "--work")).parse_args()
    if not linux_tools_built(args.linux_render, args.linux_state_tool):
        return 1

    work = fresh_folder(args.work)
    env = dict(os.environ, WINEPREFIX=os.path.abspath(args.wine_prefix),
               # File names in any language reach the program intact.
               LANG="C.UTF-8")

    def path(name):
        return os.path.join(work, name)

    # Three seconds of a sweep on the left and noise on the right, and the
    # same audio as FLAC and AIFF; a pitch-wheel track; a saved state.
    seconds = 3
    subprocess.run(["sox", "-n", "-r", str(RATE), "-b", "24", "-c", "2", path("input.wav"), "synth", str(seconds),
                    "sine", "110-1760", "whitenoise", "gain", "-9"], check=True, timeout=TIMEOUT)
    for extension in ("flac", "aiff"):
        subprocess.run(["sox", path("input.wav"), path("input." + extension)], check=True, timeout=TIMEOUT)
    write_wheel_midi(path("wheel.mid"), seconds)
    subprocess.run([args.linux_state_tool, "encode", path("state.bin"), "range=7", "mix=50", "fine=-12"],
                   check=True, timeout=TIMEOUT)

    # name, input, output, options (files among them by name), largest difference allowed
    cases = [
        ("pitch wheel, float WAV", "input.wav", "out.wav",
         ["--midi", "wheel.mid", "--range", "7", "--fine", "13", "--mix", "80", "--smooth", "20", "--float"], 1e-6),
        ("FLAC to FLAC, a file name beyond ASCII", "input.flac", "Tonhöhe-ß.flac", ["--bend", "0.5", "--range", "12"],
         1.5 / 2 ** 23),
        ("saved state, AIFF", "input.aiff", "out.aiff", ["--state", "state.bin", "--bend", "-0.25"], 1.5 / 2 ** 23),
    ]

    failures = 0
    for name, source, target, options, allowed in cases:
        files = {"wheel.mid", "state.bin"}
        linux_output, windows_output = path("linux-" + target), path("windows-" + target)
        linux_command = [args.linux_render, path(source), linux_output] + [
            path(o) if o in files else o for o in options]
        windows_command = ["bash", WINE_RUN, args.wine_prefix, args.render, wine_path(path(source)),
                           wine_path(windows_output)] + [wine_path(path(o)) if o in files else o for o in options]

        # An output that exists already is replaced.
        for output in (linux_output, windows_output):
            with open(output, "wb") as f:
                f.write(b"an older file")

        results = []
        for command in (linux_command, windows_command):
            result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=TIMEOUT, cwd=work)
            results.append(result)
        if any(r.returncode != 0 for r in results):
            log("FAILED: %s: the renderers ended with %s; %s"
                % (name, [r.returncode for r in results], " / ".join(r.stderr.strip()[-1000:] for r in results)))
            failures += 1
            continue

        a, b = samples(linux_output), samples(windows_output)
        if len(a) != len(b) or not a:
            log("FAILED: %s: %d samples from Linux, %d from Windows" % (name, len(a), len(b)))
            failures += 1
            continue
        largest = max(abs(x - y) for x, y in zip(a, b))
        identical = open(linux_output, "rb").read() == open(windows_output, "rb").read()
        log("%s: %d samples, largest difference %.3g%s" % (name, len(a), largest,
                                                           ", files bit-identical" if identical else ""))
        if largest > allowed:
            log("FAILED: %s: the outputs differ by %.3g, more than %.3g" % (name, largest, allowed))
            failures += 1

    # The input named another way as the output: refused, the file untouched.
    before = open(path("input.wav"), "rb").read()
    other_name = wine_path(work) + "\\..\\" + os.path.basename(work) + "\\input.wav"
    result = subprocess.run(["bash", WINE_RUN, args.wine_prefix, args.render, wine_path(path("input.wav")), other_name],
                            env=env, capture_output=True, text=True, timeout=TIMEOUT, cwd=work)
    if result.returncode != 2 or "is the input file" not in result.stderr or open(path("input.wav"), "rb").read() != before:
        log("FAILED: the input as the output by another name: exit %d, %r" % (result.returncode, result.stderr.strip()))
        failures += 1

    wait_for_wineserver(env)
    return verdict(failures, "the Windows renderer gives the Linux renderer's output")


if __name__ == "__main__":
    sys.exit(main())
