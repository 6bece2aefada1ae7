#!/usr/bin/env python3
"""End-to-end tests of the Windows app, Zelbrin.exe, under Wine on a virtual
display of its own.

    wine_app_test.py SCENARIO --wine-prefix DIR --app Zelbrin.exe --snapshot ZelbrinEditorSnapshot.exe
                     --linux-snapshot TOOL --linux-state-tool TOOL --work DIR

The window is compared twice: with the editor the Linux build draws headless,
which it matches everywhere but in its text (the fonts differ: Wine has no
Verdana, the framework's Windows sans-serif, and substitutes its own), and
with the editor the Windows build draws headless under Wine, with the same
fonts as the app, which it matches in every pixel, text included.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "app"))
from app_under_xvfb import App, Failure, VirtualDisplay, check, log, poll, session_env  # noqa: E402
from standalone_app_test import (ACCENT, EDITOR_HEIGHT, EDITOR_WIDTH, READOUT_AREA, Image,  # noqa: E402
                                 close_with_button, count_pixels, locate_editor, matching_share)

WINE_RUN = os.path.join(here, "wine-run.sh")
START_TIMEOUT = 180

# Where the editor draws text: title, subtitle, the five captions and the five
# knobs' value boxes, and the readout. Everything else is drawn by the
# framework's vector graphics and the logo, the same on both systems.
KNOB_XS = [24 + 118 * k for k in range(5)]
TEXT_AREAS = ([(112, 15, 484, 42), (114, 54, 482, 24), READOUT_AREA]
              + [(x, 105, 106, 18) for x in KNOB_XS]
              + [(x, 125 + 150 - 22, 106, 22) for x in KNOB_XS])

# The Linux drawing and the Wine window, pixel by pixel (channels within 8):
# measured 1.0000 outside the text areas and 0.9956 over the whole editor,
# the rest being the edges of glyphs: Wine has no Verdana and substitutes a
# font of its own, hinted differently. The limits leave room for another
# substitute and still fail on a missing knob, logo, caption or a wrong colour.
LINUX_SHARE_OUTSIDE_TEXT = 0.995
LINUX_SHARE_WHOLE = 0.98
# The Windows headless drawing and the window: the same program and fonts.
WINDOWS_SHARE = 0.999


class WineApp(App):
    """The app under Wine. Its window comes with four unnamed strips around
    it, the framework's drop shadow, drawn as windows of their own."""

    SHADOW_WIDTH = 16

    def named_windows(self, visible):
        return [w for w in visible if self.xdotool("getwindowname", w, check=False).strip() == self.title]

    def windows(self):
        return self.named_windows(super().windows())

    def other_windows(self):
        """Visible windows of the app besides its main window and its shadow,
        that stay for a second (Wine makes and drops helper windows)."""
        def look():
            others = set()
            for w in super(WineApp, self).windows():
                if w == self.window:
                    continue
                geometry = self.xdotool("getwindowgeometry", "--shell", w, check=False).split()
                values = dict(line.split("=", 1) for line in geometry)
                if not values:
                    continue  # gone meanwhile
                if self.named_windows([w]) or min(int(values["WIDTH"]), int(values["HEIGHT"])) > self.SHADOW_WIDTH:
                    others.add(w)
            return others

        first = look()
        time.sleep(1.0)
        return sorted(first & look())


def masked_share(window, reference, offset, areas, inside):
    """Share of matching pixels inside (or outside) the given areas."""
    same = total = 0
    dx, dy = offset
    for y in range(reference.height):
        for x in range(reference.width):
            hit = any(ax <= x < ax + aw and ay <= y < ay + ah for ax, ay, aw, ah in areas)
            if hit != inside:
                continue
            total += 1
            w = window.pixel(dx + x, dy + y)
            r = reference.pixel(x, y)
            if all(abs(p - q) <= 8 for p, q in zip(w, r)):
                same += 1
    return same / total


class WineScenario:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.prefix = os.path.abspath(args.wine_prefix)
        self.display = None
        self.app = None

    def wine_env(self):
        env = session_env(self.home, self.display)
        env["WINEPREFIX"] = self.prefix
        return env

    def wine(self, *command, **kwargs):
        """Runs a Windows program to its end under Wine; returns its standard output."""
        result = subprocess.run(["bash", WINE_RUN, self.prefix, *command], env=self.wine_env(),
                                capture_output=True, text=True, timeout=START_TIMEOUT, cwd=self.work, **kwargs)
        check(result.returncode == 0, "%s failed (%d): %s" % (command[0], result.returncode, result.stderr[-2000:]))
        return result.stdout

    def wait_for_wineserver(self):
        """Waits until programs of an earlier test have left the prefix (Wine's
        own processes end a few seconds after the last program)."""
        if os.path.exists(os.path.join(self.prefix, ".ready")):
            subprocess.run(["wineserver", "--wait"], env=self.wine_env(), timeout=120, check=False)

    @property
    def settings_folder(self):
        users = [u for u in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*"))
                 if os.path.basename(u) != "Public"]
        check(len(users) == 1, "the Wine prefix has %d users, not one" % len(users))
        return os.path.join(users[0], "AppData", "Roaming", "Zelbrin")

    @property
    def settings(self):
        return os.path.join(self.settings_folder, "Zelbrin.settings")

    # --- references --------------------------------------------------------

    def linux_reference(self):
        path = os.path.join(self.work, "reference-linux.png")
        readout = subprocess.run([self.args.linux_snapshot, path], env=session_env(self.home, self.display),
                                 check=True, timeout=START_TIMEOUT, capture_output=True, text=True).stdout.strip()
        check(readout == "+0.000 st", "the Linux headless editor reads %r" % readout)
        return Image(path)

    def windows_reference(self, name, blob=None):
        """The editor drawn headless by the Windows build under Wine, and its readout's text."""
        path = os.path.join(self.work, name)
        arguments = [wine_path(path)] + ([wine_path(blob)] if blob else [])
        readout = self.wine(self.args.snapshot, *arguments).strip()
        image = Image(path)
        check((image.width, image.height) == (EDITOR_WIDTH, EDITOR_HEIGHT),
              "the Windows headless editor is not %dx%d" % (EDITOR_WIDTH, EDITOR_HEIGHT))
        return image, readout

    # --- the app -----------------------------------------------------------

    def start_app(self):
        self.wait_for_wineserver()
        self.app = WineApp(self.args.app, self.home, self.display, launcher=["bash", WINE_RUN, self.prefix],
                       extra_env={"WINEPREFIX": self.prefix})
        self.app.start(window_timeout=START_TIMEOUT)

    def wait_for_editor(self, reference):
        """Waits until the window shows the reference editor; returns the screenshot and the editor's offset."""
        found = {}

        def painted():
            path = self.app.screenshot(os.path.join(self.work, "window.png"))
            window = Image(path)
            offset, matched = locate_editor(window, reference)
            found.update(path=path, window=window, offset=offset, matched=matched)
            return matched >= WINDOWS_SHARE

        poll(painted, START_TIMEOUT, interval=1.0)
        check(found.get("matched", 0) >= WINDOWS_SHARE,
              "the window never matched the Windows headless editor (best %.4f of the pixels, see %s)"
              % (found.get("matched", 0), found.get("path")))
        window, offset = found["window"], found["offset"]
        log("window %dx%d, editor at %d,%d, %.4f of its pixels match the Windows headless drawing"
            % (window.width, window.height, offset[0], offset[1], found["matched"]))
        check(window.width == EDITOR_WIDTH + 2 * offset[0], "the editor does not fill the window's width")
        check(offset[1] >= 26, "no title bar above the editor")
        others = self.app.other_windows()
        check(not others, "the app shows %d windows besides its main window" % len(others))
        return found["path"], window, offset

    def close_app(self, window):
        close_with_button(self.app, window)

    def read_settings_values(self):
        check(os.path.exists(self.settings), "no settings file at %s" % self.settings)
        with open(self.settings, errors="replace") as f:
            text = f.read()
        for key in ("filterState", "windowX", "windowY", "shouldMuteInput"):
            check('name="%s"' % key in text, "the settings file has no %s" % key)
        output = subprocess.run([self.args.linux_state_tool, "settings-read", self.settings], check=True,
                                capture_output=True, text=True, timeout=60).stdout
        return {key: float(value) for key, value in (line.split("=", 1) for line in output.split())}

    def stop(self):
        if self.app is not None:
            self.app.stop()
        self.wait_for_wineserver()


def wine_path(path):
    """The Windows name of a file here: Wine maps the root folder to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# --- scenarios ----------------------------------------------------------------

def scenario_window(s):
    linux = s.linux_reference()
    windows, readout = s.windows_reference("reference-windows.png")
    check(readout == "+0.000 st", "the Windows headless editor reads %r" % readout)

    shutil.rmtree(s.settings_folder, ignore_errors=True)
    s.start_app()
    path, window, offset = s.wait_for_editor(windows)

    # The readout, pixel for pixel as the headless editor whose label reads
    # "+0.000 st", in white.
    readout_share = masked_share(window, windows, offset, [READOUT_AREA], inside=True)
    check(readout_share >= WINDOWS_SHARE, "the readout differs from \"+0.000 st\" (%.4f of its pixels)" % readout_share)
    white = count_pixels(window, READOUT_AREA, (255, 255, 255), 40, *offset)
    red = count_pixels(window, READOUT_AREA, ACCENT, 40, *offset)
    check(white > 100 and red == 0, "the readout is not white text (white %d, red %d)" % (white, red))

    outside = masked_share(window, linux, offset, TEXT_AREAS, inside=False)
    whole = matching_share(window, linux, *offset)
    log("against the Linux drawing: %.4f of the pixels outside the text match, %.4f of the whole editor"
        % (outside, whole))
    check(outside >= LINUX_SHARE_OUTSIDE_TEXT, "the editor's graphics differ from the Linux build's")
    check(whole >= LINUX_SHARE_WHOLE, "the editor differs from the Linux build's by more than its fonts")

    shutil.copy(path, os.path.join(s.work, "screenshot.png"))
    s.close_app(window)
    values = s.read_settings_values()
    check(values == {"bend": 0, "range": 2, "fine": 0, "mix": 100, "smooth": 8},
          "a fresh app saved other values than the defaults: %s" % values)


def scenario_restart_keeps_state(s):
    # A first run makes the settings file; a state is then written into it.
    shutil.rmtree(s.settings_folder, ignore_errors=True)
    default, _ = s.windows_reference("reference-default.png")
    s.start_app()
    _, window, _ = s.wait_for_editor(default)
    s.close_app(window)

    blob = os.path.join(s.work, "state.bin")
    subprocess.run([s.args.linux_state_tool, "encode", blob, "range=7", "mix=50"], check=True, timeout=60)
    subprocess.run([s.args.linux_state_tool, "settings-write", s.settings, "--blob", blob], check=True, timeout=60)

    restored, readout = s.windows_reference("reference-restored.png", blob)
    check(readout == "+0.000 st", "the restored headless editor reads %r" % readout)
    # Each of the two knobs (arc, thumb and value box) differs in a few
    # percent of its area (measured: 4 % for RANGE, 8 % for MIX).
    for k in (1, 3):
        knob = (KNOB_XS[k], 105, 106, 170)
        check(masked_share(default, restored, (0, 0), [knob], inside=True) < 0.98,
              "the headless editor shows knob %d the same at Range 7 and Mix 50 as at its defaults" % k)

    # The second start comes up with Range 7 and Mix 50: its window is the
    # restored drawing, and it saves them again at exit.
    s.start_app()
    _, window, _ = s.wait_for_editor(restored)
    s.close_app(window)
    values = s.read_settings_values()
    check(values == {"bend": 0, "range": 7, "fine": 0, "mix": 50, "smooth": 8},
          "the app did not keep Range 7 and Mix 50: %s" % values)


SCENARIOS = {
    "window": scenario_window,
    "restart-keeps-state": scenario_restart_keeps_state,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    for option in ("--wine-prefix", "--app", "--snapshot", "--linux-snapshot", "--linux-state-tool",
                   "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    for tool in (args.linux_snapshot, args.linux_state_tool):
        if not os.access(tool, os.X_OK):
            log("FAILED: %s is missing: build the Linux tree first (cmake --build build)" % tool)
            return 1

    scenario = WineScenario(args)
    try:
        with VirtualDisplay(log_path=os.path.join(scenario.work, "xvfb.log")) as display:
            scenario.display = display
            try:
                SCENARIOS[args.scenario](scenario)
            finally:
                scenario.stop()
    except (Failure, RuntimeError, TimeoutError, subprocess.CalledProcessError,
            subprocess.TimeoutExpired) as failure:
        log("FAILED: %s" % failure)
        if scenario.app is not None:
            log("--- app log ---\n" + scenario.app.read_log())
        return 1

    log("passed: %s" % args.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
