#!/usr/bin/env python3
"""End-to-end tests of the Windows app, Zelbrin.exe, under Wine on a virtual
display of its own.

    wine_app_test.py SCENARIO --wine-prefix DIR --app Zelbrin.exe --snapshot ZelbrinEditorSnapshot.exe
                     --linux-snapshot TOOL --linux-state-tool TOOL --installer SETUP.exe
                     --package FOLDER --work DIR

The window is compared twice: with the editor the Linux build draws headless,
which it matches everywhere but in its text (the fonts differ: Wine has no
Verdana, the framework's Windows sans-serif, and substitutes its own), and
with the editor the Windows build draws headless under Wine, with the same
fonts as the app, which it matches in every pixel, text included.

Besides the window, the scenarios measure what the app costs at rest, and
install and uninstall it as a Windows user would.
"""

import glob
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "app"))
from app_under_xvfb import (ACCENT, EDITOR_HEIGHT, EDITOR_WIDTH, READOUT_AREA, START_TIMEOUT, App,  # noqa: E402
                            Image, Scenario, check, count_pixels, log, matching_share, scenario_main,
                            value_box, wait_for_drawing, wait_until)
from wine_programs import WINE_RUN, wait_for_wineserver, wine_path  # noqa: E402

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

# The app at rest, with no audio device, is watched this long. The Linux app
# takes about 2 % of a core then (its editor's timer and the framework's
# housekeeping); under Wine, the app and the Wine server together may take a
# few percent more, and fail the test well above that.
IDLE_SECONDS = 30
IDLE_LIMIT = 0.15

# What the installer puts where, as Wine's drive C: holds it.
INSTALL_DIR = ("Program Files", "Zelbrin")
VST3_DIR = ("Program Files", "Common Files", "VST3")
START_MENU_LINK = ("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Zelbrin.lnk")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zelbrin"
ENVIRONMENT_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
INSTALLED_APP = r"C:\Program Files\Zelbrin\Zelbrin.exe"
RENDERER_FOLDER = r"C:\Program Files\Zelbrin\bin"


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


class WineScenario(Scenario):
    def __init__(self, args):
        self.prefix = os.path.abspath(args.wine_prefix)
        super().__init__(args, {"WINEPREFIX": self.prefix})
        # Every program here joins the Wine session that runs in the prefix,
        # if any. One started by an earlier program, without this scenario's
        # display, can keep the first Windows program that draws from ever
        # running its message loop (the prefix's set-up leaves one so): the
        # scenario starts a session of its own.
        self.wait_for_wineserver()

    def wine(self, *command, **kwargs):
        """Runs a Windows program to its end under Wine; returns its standard output."""
        result = subprocess.run(["bash", WINE_RUN, self.prefix, *command], env=self.env(),
                                capture_output=True, text=True, timeout=START_TIMEOUT, cwd=self.work, **kwargs)
        check(result.returncode == 0, "%s failed (%d): %s" % (command[0], result.returncode, result.stderr[-2000:]))
        return result.stdout

    def wine_status(self, *command):
        """Runs a Windows program to its end under Wine; returns its exit code and standard output."""
        result = subprocess.run(["bash", WINE_RUN, self.prefix, *command], env=self.env(),
                                capture_output=True, text=True, timeout=START_TIMEOUT, cwd=self.work)
        return result.returncode, result.stdout

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def registry_values(self, key):
        """The values of a registry key as {name: text}, names in lower case
        (Windows does not tell cases apart in them), or None when there is no
        such key."""
        code, output = self.wine_status("reg", "query", key)
        if code != 0:
            return None
        values = {}
        for line in output.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0].lower()] = parts[2] if len(parts) == 3 else ""
        return values

    def system_path(self):
        return self.registry_values(ENVIRONMENT_KEY)["path"]

    def wait_for_wineserver(self):
        """Waits until programs of an earlier test have left the prefix (Wine's
        own processes end a few seconds after the last program)."""
        if os.path.exists(os.path.join(self.prefix, ".ready")):
            wait_for_wineserver(dict(os.environ, WINEPREFIX=self.prefix))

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
        readout = subprocess.run([self.args.linux_snapshot, path], env=self.env(),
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

    def make_app(self, executable):
        return WineApp(executable, self.home, self.display, launcher=["bash", WINE_RUN, self.prefix],
                       extra_env=self.extra_env)

    def start_app(self, executable=None):
        self.wait_for_wineserver()
        return super().start_app(executable)

    def wait_for_editor(self, reference):
        """Waits until the window shows the reference editor; returns the screenshot and the editor's offset."""
        path, window, offset = wait_for_drawing(self.app, self.work, reference, WINDOWS_SHARE,
                                                "Windows headless drawing")
        check(window.width == EDITOR_WIDTH + 2 * offset[0], "the editor does not fill the window's width")
        check(offset[1] >= 26, "no title bar above the editor")
        others = self.app.other_windows()
        check(not others, "the app shows %d windows besides its main window" % len(others))
        return path, window, offset

    def read_settings_values(self):
        self.check_settings_written()
        output = subprocess.run([self.args.linux_state_tool, "settings-read", self.settings], check=True,
                                capture_output=True, text=True, timeout=60).stdout
        return {key: float(value) for key, value in (line.split("=", 1) for line in output.split())}

    def stop(self):
        super().stop()
        self.wait_for_wineserver()


def prefix_processes(prefix):
    """The processes that run in a Wine prefix, as {pid: name}: each has the
    prefix in its environment, the Wine server among them."""
    wanted = ("WINEPREFIX=" + os.path.realpath(prefix)).encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/comm" % entry) as f:
                found[int(entry)] = f.read().strip()
        except OSError:
            continue  # gone meanwhile, or not ours to read
    return found


def cpu_seconds(pid):
    """The processor time a process has used so far, all its threads together."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def files_below(folder):
    """The files below a folder, as paths relative to it."""
    return sorted(os.path.relpath(os.path.join(top, name), folder)
                  for top, _, names in os.walk(folder) for name in names)


def same_file(a, b):
    with open(a, "rb") as first, open(b, "rb") as second:
        return first.read() == second.read()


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
    s.check_readout_at_rest(window, offset)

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


def scenario_idle(s):
    """At rest the app draws nothing and costs little; afterwards it still
    repaints what changes."""
    default, _ = s.windows_reference("reference-default.png")
    shutil.rmtree(s.settings_folder, ignore_errors=True)
    s.start_app()
    _, _, offset = s.wait_for_editor(default)

    processes = prefix_processes(s.prefix)
    app = [pid for pid, name in processes.items() if name == "Zelbrin.exe"]
    server = [pid for pid, name in processes.items() if name.startswith("wineserver")]
    check(len(app) == 1 and len(server) == 1, "cannot tell the app and the Wine server among %s" % processes)
    before = {pid: cpu_seconds(pid) for pid in processes}
    started = time.monotonic()
    time.sleep(IDLE_SECONDS)
    after = {pid: cpu_seconds(pid) for pid in processes}
    elapsed = time.monotonic() - started

    shares = {pid: (after[pid] - before[pid]) / elapsed for pid in processes
              if before[pid] is not None and after[pid] is not None}
    check(app[0] in shares and server[0] in shares, "the app or the Wine server ended while it was watched")
    for pid, share in sorted(shares.items(), key=lambda item: -item[1]):
        log("at rest over %.0f s: %-16s %5.1f %% of a core" % (elapsed, processes[pid], 100 * share))
    together = shares[app[0]] + shares[server[0]]
    log("the app and the Wine server together: %.1f %% of a core (at most %.0f %% allowed)"
        % (100 * together, 100 * IDLE_LIMIT))
    check(together <= IDLE_LIMIT, "the app at rest keeps %.1f %% of a core busy" % (100 * together))

    # After the rest, a value typed into RANGE's box turns its knob on screen.
    blob = os.path.join(s.work, "range-12.bin")
    subprocess.run([s.args.linux_state_tool, "encode", blob, "range=12"], check=True, timeout=60)
    turned, _ = s.windows_reference("reference-range-12.png", blob)
    x, y = value_box(1)
    s.app.type_into(offset[0] + x, offset[1] + y, "12")
    _, window, _ = s.wait_for_editor(turned)
    s.close_app(window)
    values = s.read_settings_values()
    check(values["range"] == 12, "the app saved Range %s after 12 was typed into its box" % values["range"])


def scenario_readout(s):
    """With audio running the readout follows the shift: the app, whose
    window draws only what is pending, shows each new value as the headless
    editor does for the same state, text and colour included."""
    # A sound card for Wine that plays into nothing, in ALSA's configuration
    # in the app's HOME: the app opens it at start.
    with open(os.path.join(s.home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type null }\n")
    default, _ = s.windows_reference("reference-default.png")
    shutil.rmtree(s.settings_folder, ignore_errors=True)
    s.start_app()
    _, _, offset = s.wait_for_editor(default)

    for bend, shown in (("1", "+2.000 st"), ("-0.25", "-0.500 st")):
        blob = os.path.join(s.work, "bend%s.bin" % bend)
        subprocess.run([s.args.linux_state_tool, "encode", blob, "bend=" + bend], check=True, timeout=60)
        reference, readout = s.windows_reference("reference-bend%s.png" % bend, blob)
        check(readout == shown, "the headless editor at Bend %s reads %r" % (bend, readout))
        x, y = value_box(0)
        s.app.type_into(offset[0] + x, offset[1] + y, bend)
        _, window, offset = s.wait_for_editor(reference)
        red = count_pixels(window, READOUT_AREA, ACCENT, 40, *offset)
        check(red > 100, "the readout of a shift is not in the accent colour (%d pixels)" % red)
        log("Bend %s: the readout shows %s" % (bend, shown))

    s.close_app(window)
    values = s.read_settings_values()
    check(values["bend"] == -0.25, "the app saved Bend %s, not -0.25" % values["bend"])


def scenario_installer(s):
    """A silent install as an administrator would run it, the app started
    from where it was installed, and a silent uninstall that leaves nothing
    of what was installed."""
    install_dir, vst3_dir = s.drive_c(*INSTALL_DIR), s.drive_c(*VST3_DIR)
    link = s.drive_c(*START_MENU_LINK)
    s.wait_for_wineserver()
    check(not os.path.exists(install_dir) and s.registry_values(UNINSTALL_KEY) is None,
          "Zelbrin is installed in the Wine prefix already")
    vst3_dir_before = os.path.isdir(vst3_dir)
    path_before = s.system_path()

    uninstaller = INSTALLED_APP.rsplit("\\", 1)[0] + "\\Uninstall.exe"
    try:
        s.wine(s.args.installer, "/S")
        s.wait_for_wineserver()

        # The files, as they ship in the zip: the app, the README and the
        # licences in Program Files, the renderer in its bin folder, the
        # plug-in in the common VST3 folder.
        package = os.path.abspath(s.args.package)
        expected = {name: os.path.join(install_dir, name) for name in files_below(package)
                    if not name.startswith(("Zelbrin.vst3", "zelbrin-render"))}
        expected["zelbrin-render.exe"] = os.path.join(install_dir, "bin", "zelbrin-render.exe")
        for name in files_below(os.path.join(package, "Zelbrin.vst3")):
            expected[os.path.join("Zelbrin.vst3", name)] = os.path.join(vst3_dir, "Zelbrin.vst3", name)
        for name, installed in sorted(expected.items()):
            check(os.path.isfile(installed), "the installer did not install %s at %s" % (name, installed))
            check(same_file(installed, os.path.join(package, name)), "the installed %s is not the one that ships" % name)
        check(os.path.isfile(os.path.join(install_dir, "Uninstall.exe")), "no uninstaller")
        log("installed %d files" % len(expected))

        # The Start-menu entry leads to the installed app.
        check(os.path.isfile(link), "no Start-menu entry at %s" % link)
        with open(link, "rb") as f:
            target = f.read()
        check(INSTALLED_APP.lower().encode() in target.lower()
              or INSTALLED_APP.lower().encode("utf-16-le") in target.lower(),
              "the Start-menu entry does not lead to %s" % INSTALLED_APP)

        # Windows' list of apps, and the renderer from any command prompt.
        listed = s.registry_values(UNINSTALL_KEY)
        check(listed is not None, "the installation is not listed among the apps")
        for name, value in (("DisplayName", "Zelbrin"), ("DisplayVersion", "1.2.0"), ("Publisher", "Kestrova"),
                            ("InstallLocation", INSTALLED_APP.rsplit("\\", 1)[0])):
            check(listed.get(name.lower()) == value,
                  "the apps list has %s = %r, not %r" % (name, listed.get(name.lower()), value))
        check("Uninstall.exe" in listed.get("uninstallstring", "") and "/S" in listed.get("quietuninstallstring", ""),
              "the apps list has no way to uninstall: %s" % listed)
        path_after = s.system_path()
        check(RENDERER_FOLDER.lower() in [p.lower() for p in path_after.split(";")],
              "the renderer's folder is not on the PATH: %s" % path_after)
        code, output = s.wine_status("cmd", "/c", "zelbrin-render", "--version")
        check(code == 0 and "1.2.0" in output, "zelbrin-render from a command prompt: %d, %r" % (code, output))

        # The installed app starts and draws its editor.
        default, _ = s.windows_reference("reference-default.png")
        shutil.rmtree(s.settings_folder, ignore_errors=True)
        s.start_app(INSTALLED_APP)
        _, window, _ = s.wait_for_editor(default)
        s.close_app(window)
        s.app = None

        s.wine(uninstaller, "/S")
        # The uninstaller goes on from a copy of itself, which the Wine server waits for.
        s.wait_for_wineserver()
        wait_until(lambda: not os.path.exists(install_dir), 120, "the uninstaller to remove %s" % install_dir)
    finally:
        # After a failure, the next run finds the prefix as it was.
        if s.app is not None:
            s.app.stop()
        s.wait_for_wineserver()
        if os.path.exists(os.path.join(install_dir, "Uninstall.exe")):
            s.wine_status(uninstaller, "/S")
            s.wait_for_wineserver()

    leftovers = [p for p in (install_dir, os.path.join(vst3_dir, "Zelbrin.vst3"), link) if os.path.exists(p)]
    if not vst3_dir_before and os.path.exists(vst3_dir):
        leftovers.append(vst3_dir)
    check(not leftovers, "the uninstaller left %s" % leftovers)
    check(s.registry_values(UNINSTALL_KEY) is None, "the installation is still listed among the apps")
    check(s.system_path() == path_before, "the PATH is %r after uninstalling, %r before" % (s.system_path(), path_before))


SCENARIOS = {
    "window": scenario_window,
    "restart-keeps-state": scenario_restart_keeps_state,
    "idle": scenario_idle,
    "readout": scenario_readout,
    "installer": scenario_installer,
}


def main():
    return scenario_main(SCENARIOS, ("--wine-prefix", "--app", "--snapshot", "--linux-snapshot", "--linux-state-tool",
                                     "--installer", "--package", "--work"), WineScenario,
                         linux_tools=("--linux-snapshot", "--linux-state-tool"))


if __name__ == "__main__":
    sys.exit(main())
