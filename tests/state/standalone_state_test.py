#!/usr/bin/env python3
"""The standalone app keeps its parameter state across runs: through the
"filterState" entry of its settings file, across a close with the window's
close button, across a quit asked for by SIGTERM, SIGINT or SIGHUP, and
across the loss of its display. Each scenario runs the real app under a
virtual display of its own, with a fresh HOME."""

import argparse
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from app_under_xvfb import App, Failure, VirtualDisplay, parameter_table, value_box  # noqa: E402



class Scenario:
    def __init__(self, args, work):
        self.app_path = args.app
        self.tool = args.tool
        # The parameters in the editor's order, as the build knows them.
        self.parameters = [parameter["id"] for parameter in parameter_table(args.facts)]
        self.work = work
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)
        self.settings = os.path.join(self.home, ".config", "Zelbrin.settings")
        self.runs = 0

    def run_tool(self, *args, check=True):
        result = subprocess.run([self.tool, *args], capture_output=True, text=True, cwd=self.work, timeout=120)
        if check and result.returncode != 0:
            raise Failure(f"ZelbrinStateTool {' '.join(args)} failed ({result.returncode}): {result.stderr}")
        return result

    def values_of(self, output):
        return {key: float(value) for key, value in (line.split("=", 1) for line in output.split())}

    def blob_values(self, path):
        return self.values_of(self.run_tool("decode", path).stdout)

    def settings_values(self):
        result = self.run_tool("settings-read", self.settings, check=False)
        if result.returncode != 0:
            raise Failure(f"the settings file holds no readable state: {result.stderr}")
        return self.values_of(result.stdout)

    def encode(self, name, **values):
        path = os.path.join(self.work, name)
        self.run_tool("encode", path, *(f"{key}={value}" for key, value in values.items()))
        return path

    def expect_values(self, actual, expected, when):
        wrong = [f"{key}: {actual.get(key)} instead of {expected[key]}" for key in self.parameters
                 if actual.get(key) is None or abs(actual[key] - expected[key]) > 1.0e-5]
        if wrong:
            raise Failure(f"{when}: " + "; ".join(wrong))
        print(f"ok: {when}: " + ", ".join(f"{key}={actual[key]:g}" for key in self.parameters))

    def start_app(self, display):
        self.runs += 1
        return App(self.app_path, self.home, display, log_name=f"app-run{self.runs}.log").start()

    def finish(self, app, how):
        code = app.wait_for_exit()
        if code != 0:
            raise Failure(f"the app ended with exit code {code} after {how}; log: {app.read_log()}")

    def close_with_button(self, app):
        app.press_close_button()
        self.finish(app, "its close button was pressed")

    def type_value(self, app, parameter, text):
        dx, dy = app.editor_offset()
        x, y = value_box(self.parameters.index(parameter))
        app.type_into(x + dx, y + dy, text)

    def expect_kept(self, damaged):
        folder = os.path.dirname(self.settings)
        kept = [os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".damaged")]
        for path in kept:
            with open(path, "rb") as f:
                if f.read() == damaged:
                    return
        raise Failure(f"no file beside the settings holds the damaged settings ({len(kept)} kept)")

    def expect_app_saved_settings(self):
        with open(self.settings, encoding="utf-8") as settings:
            text = settings.read()
        if 'name="windowX"' not in text:
            raise Failure("the app did not write its settings file at exit:\n" + text)


def restart_keeps_state(s, display):
    state = s.encode("state.bin", bend=-0.3127, range=13, fine=37.3, mix=12.9, smooth=93.7)
    expected = s.blob_values(state)
    s.run_tool("settings-write", s.settings, "--blob", state)

    for run in (1, 2):
        app = s.start_app(display)
        s.close_with_button(app)
        s.expect_app_saved_settings()
        s.expect_values(s.settings_values(), expected, f"settings after run {run}, closed with its button")


def write_blob(path, body):
    with open(path, "wb") as blob:
        blob.write((0x21324356).to_bytes(4, "little") + (len(body) + 1).to_bytes(4, "little") + body + b"\0")
    return path


def garbage_state_starts_at_defaults(s, display):
    defaults = s.blob_values(s.encode("defaults.bin"))

    # Text that is no memory block at all; a memory block claiming a negative
    # size (which the framework would allocate); a well-encoded blob whose
    # header is right but whose text is binary noise; and a state nested so
    # deep that the framework's parser would overflow its stack at every
    # start, with "/>" in every attribute value to hide the depth from a
    # count of characters.
    noise = write_blob(os.path.join(s.work, "noise.bin"), bytes((i * 151 + 7) % 256 for i in range(400)))
    deep = write_blob(os.path.join(s.work, "deep.bin"), b"<STATE>" + b'<a v="/>">' * 50000)

    for what, kind, argument in (("text", "--text", "garbage, not a state"), ("negative size", "--text", "-1.AAAA"),
                                 ("noise", "--blob", noise), ("deep nesting", "--blob", deep)):
        s.run_tool("settings-write", s.settings, kind, argument)
        with open(s.settings, "rb") as settings:
            damaged = settings.read()
        app = s.start_app(display)
        # The app says it could not read the file, and keeps it aside.
        app.dismiss_notice()
        s.expect_kept(damaged)
        s.close_with_button(app)
        s.expect_app_saved_settings()
        s.expect_values(s.settings_values(), defaults, f"settings after a run from a garbage state ({what})")


def change_values(s, app):
    """Types values into three knobs, as a user would; returns what the state
    must then hold."""
    s.type_value(app, "range", "11")
    s.type_value(app, "mix", "42.5")
    s.type_value(app, "smooth", "0")
    return s.blob_values(s.encode("expected.bin", range=11, mix=42.5, smooth=0))


def expect_next_run_starts_from(s, display, expected):
    app = s.start_app(display)
    s.close_with_button(app)
    s.expect_values(s.settings_values(), expected, "settings after the run that followed")


def signal_keeps_state(number):
    """SIGTERM (logout, kill), SIGINT (Ctrl-C) or SIGHUP (the terminal closed)
    ends the app as its close button does, saving what was changed."""
    def scenario(s, display):
        app = s.start_app(display)
        expected = change_values(s, app)
        app.send_signal(number)
        s.finish(app, number.name)
        s.expect_app_saved_settings()
        s.expect_values(s.settings_values(), expected, f"settings after {number.name}")
        expect_next_run_starts_from(s, display, expected)
    return scenario


def lost_display_keeps_state(s, display):
    """The X server goes away under the running app (it crashed, or the
    session ended): the app saves what was changed before it ends."""
    with VirtualDisplay() as doomed:
        app = s.start_app(doomed)
        expected = change_values(s, app)
        doomed.process.kill()
        doomed.process.wait()
        code = app.wait_for_exit()
    if code < 0:
        raise Failure(f"the app was killed by signal {-code} when its display went away; log: {app.read_log()}")
    print(f"ok: the app ended with code {code} when its display went away")
    s.expect_values(s.settings_values(), expected, "settings after the display went away")
    expect_next_run_starts_from(s, display, expected)


SCENARIOS = {
    "restart-keeps-state": restart_keeps_state,
    "garbage-state-starts-at-defaults": garbage_state_starts_at_defaults,
    "sigterm-keeps-state": signal_keeps_state(signal.SIGTERM),
    "sigint-keeps-state": signal_keeps_state(signal.SIGINT),
    "sighup-keeps-state": signal_keeps_state(signal.SIGHUP),
    "lost-display-keeps-state": lost_display_keeps_state,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--app", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--facts", required=True)
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    args = parser.parse_args()
    args.app, args.tool = os.path.abspath(args.app), os.path.abspath(args.tool)

    with tempfile.TemporaryDirectory(prefix="zelbrin-state-") as work:
        scenario = Scenario(args, work)
        try:
            with VirtualDisplay() as display:
                SCENARIOS[args.scenario](scenario, display)
        except Failure as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
    print(f"passed: {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
