#!/usr/bin/env python3
"""The Windows renderer's progress bar under Wine: drawn on a console, and
never into a pipe or a file, where it would only clutter a log.

    wine_progress_test.py --wine-prefix DIR --render zelbrin-render.exe --work DIR

Wine gives a program started from a terminal a console of its own, which
the renderer sees through Windows' console calls (the C run-time's isatty
cannot tell a console from other character devices); script(1) supplies
the terminal.
"""

import os
import re
import shlex
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "app"))
from app_under_xvfb import fresh_folder, log, option_parser, verdict  # noqa: E402
from wine_programs import WINE_RUN, wait_for_wineserver, wine_path  # noqa: E402

TIMEOUT = 300
# Long enough for the bar (it shows for inputs longer than 5 s).
SECONDS = 12


def main():
    args = option_parser(("--wine-prefix", "--render", "--work")).parse_args()
    work = fresh_folder(args.work)
    env = dict(os.environ, WINEPREFIX=os.path.abspath(args.wine_prefix))
    source = os.path.join(work, "input.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-b", "16", "-c", "1", source, "synth", str(SECONDS), "sine", "220"],
                   check=True, timeout=TIMEOUT)

    def render(output):
        return ["bash", WINE_RUN, args.wine_prefix, args.render, wine_path(source),
                wine_path(os.path.join(work, output))]

    # how standard error is connected, the command, and whether the bar belongs there
    console_log = os.path.join(work, "console.log")
    cases = [
        ("a console", ["script", "-q", "-e", "-c", shlex.join(render("console.wav")), console_log], True),
        ("a pipe", render("pipe.wav"), False),
        ("a file", render("file.wav"), False),
    ]

    failures = 0
    for name, command, wanted in cases:
        stderr_file = os.path.join(work, "stderr.txt")
        with open(stderr_file, "w+b") as error_file:
            result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=error_file if name == "a file" else subprocess.PIPE, timeout=TIMEOUT,
                                    cwd=work)
            error_file.seek(0)
            errors = error_file.read() if name == "a file" else result.stderr
        if name == "a console":
            with open(console_log, "rb") as f:
                errors = f.read()
        # Wine's console draws what changes on the screen, between terminal
        # control sequences, rather than the lines the program wrote.
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", errors.decode(errors="replace"))
        shown = "#" in text and "100.0%" in text
        log("on %s: exit %d, %s" % (name, result.returncode, "the bar shown" if shown else "no bar"))
        if result.returncode != 0 or shown != wanted:
            log("FAILED: on %s the renderer ended with %d and %s the bar; it wrote %r"
                % (name, result.returncode, "showed" if shown else "did not show", text[-600:]))
            failures += 1

    wait_for_wineserver(env)
    return verdict(failures, "the progress bar on a console only")


if __name__ == "__main__":
    sys.exit(main())
