#!/usr/bin/env python3
"""The standalone app keeps its parameter state across runs: through the
"filterState" entry of its settings file, across a close with the window's
close button, and across a quit asked for by SIGTERM. Each scenario runs the
real app under a virtual display of its own, with a fresh HOME."""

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

    # Text that is no memory block at all; a well-encoded blob whose header is
    # right but whose text is binary noise; and a state nested so deep that
    # the framework's parser would overflow its stack at every start, with
    # "/>" in every attribute value to hide the depth from a count of
    # characters.
    noise = write_blob(os.path.join(s.work, "noise.bin"), bytes((i * 151 + 7) % 256 for i in range(400)))
    deep = write_blob(os.path.join(s.work, "deep.bin"), b"<STATE>" + b'<a v="/>">' * 50000)

    for what, kind, argument in (("text", "--text", "garbage, not a state"), ("noise", "--blob", noise),
                                 ("deep nesting", "--blob", deep)):
        s.run_tool("settings-write", s.settings, kind, argument)
        app = s.start_app(display)
        s.close_with_button(app)
        s.expect_app_saved_settings()
        s.expect_values(s.settings_values(), defaults, f"settings after a run from a garbage state ({what})")


def sigterm_keeps_state(s, display):
    expected = s.blob_values(s.encode("expected.bin", range=11, mix=42.5, smooth=0))

    app = s.start_app(display)
    s.type_value(app, "range", "11")
    s.type_value(app, "mix", "42.5")
    s.type_value(app, "smooth", "0")
    app.send_signal(signal.SIGTERM)
    s.finish(app, "SIGTERM")
    s.expect_app_saved_settings()
    s.expect_values(s.settings_values(), expected, "settings after SIGTERM")

    # And the next run starts from them.
    app = s.start_app(display)
    s.close_with_button(app)
    s.expect_values(s.settings_values(), expected, "settings after the run that followed")


SCENARIOS = {
    "restart-keeps-state": restart_keeps_state,
    "garbage-state-starts-at-defaults": garbage_state_starts_at_defaults,
    "sigterm-keeps-state": sigterm_keeps_state,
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
