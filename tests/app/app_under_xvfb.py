"""What the Python tests share: checks and polling, the figures the build
knows (ZelbrinFacts), and the standalone app under a virtual display of its
own: starts Xvfb, starts the app with a given HOME, finds its window, drives
it with xdotool, takes screenshots of it with xwd and compares them with the
editor drawn headless. Every wait polls with a generous limit, and no single
call to the display or to a tool may hang a test, so the tests hold on a
loaded machine and under the sanitizers.

A test script keeps only its own scenarios: Scenario (LinuxScenario for the
Linux app) sets each one up and takes it down, and scenario_main runs the one
the command line names."""

import argparse
import json
import os
import select
import shutil
import signal
import subprocess
import time

# ImageMagick spreads its work over OpenMP threads that spin while they wait
# for each other: on a machine whose cores are all busy a conversion that
# takes a fraction of a second can take minutes. One thread is plenty for
# the tests' small pictures; the tools started from here inherit this.
os.environ["MAGICK_THREAD_LIMIT"] = "1"


class Failure(Exception):
    """A check that did not hold."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(message):
    print(message, flush=True)


def poll(condition, timeout, interval=0.2):
    """Calls condition() until it returns something truthy or the time runs
    out, and returns its last result."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(interval)


def wait_until(condition, timeout, what, interval=0.2):
    """Polls condition() until it returns something truthy, which is returned."""
    result = poll(condition, timeout, interval)
    if not result:
        raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
    return result


def read_facts(tool, *rates):
    """What the build knows of the parameters and of the shifter's geometry at
    the given sample rates, from ZelbrinFacts."""
    output = subprocess.run([tool, "json", *(str(rate) for rate in rates)], capture_output=True, text=True,
                            check=True, timeout=60).stdout
    return json.loads(output)


def parameter_table(tool):
    """The parameters in the editor's order, as the build knows them, each
    with the decimals its step shows."""
    parameters = read_facts(tool)["parameters"]
    for parameter in parameters:
        step, decimals = parameter["step"], 0
        while round(step * 10 ** decimals) < 1:
            decimals += 1
        parameter["decimals"] = decimals
    return parameters


def knob_centre(index):
    """Where the knob of parameter number index sits in the 620 x 350 editor."""
    return 77 + 118 * index, 185


def value_box(index):
    """Where the value box under that knob sits."""
    return 77 + 118 * index, 264


def session_env(home, display, extra=None):
    """The environment of the app and of the tools that share its display: a
    HOME of its own (so its own settings at ~/.config), the virtual display,
    and the caller's extra variables."""
    env = dict(os.environ)
    env.pop("XDG_CONFIG_HOME", None)
    env.update(HOME=home, DISPLAY=display.name,
               # Never start a JACK server behind the test's back.
               JACK_NO_START_SERVER="1")
    env.update(extra or {})
    return env


def jackd_command(server, rate, period, realtime=False):
    """A JACK server of the test's own on the dummy driver. Real-time
    scheduling, as a performer runs JACK, is asked for only when wanted;
    where the machine refuses it, jackd carries on without."""
    scheduling = ["-R", "-P", "70"] if realtime else ["--no-realtime"]
    return ["jackd", *scheduling, "-n", server, "-t", "20000", "-d", "dummy", "-r", str(rate), "-p", str(period)]


def jack_settings(device):
    """The app's settings file for a first run on JACK: the named client as
    its input and output device, the input not muted."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<PROPERTIES>\n'
            '  <VALUE name="shouldMuteInput" val="0"/>\n'
            '  <VALUE name="audioSetup">\n'
            f'    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="{device}"\n'
            f'                 audioInputDeviceName="{device}"/>\n'
            '  </VALUE>\n'
            '</PROPERTIES>\n')


def capture_window(window, path, env, deadline=180, attempt_timeout=30):
    """Writes what an X window shows ("root": the whole screen) to an image
    file (the format by the file's extension) and returns its path. xwd
    takes the window's pixels from the X server in one request, and
    ImageMagick converts them; on a busy machine either can stall, so each
    attempt has its own limit and a stalled or failed attempt is made again
    until the deadline."""
    raw = path + ".xwd"
    give_up = time.monotonic() + deadline
    while True:
        try:
            which = ["-root"] if window == "root" else ["-id", str(window)]
            subprocess.run(["xwd", "-silent", *which, "-out", raw], env=env, check=True,
                           capture_output=True, timeout=attempt_timeout)
            subprocess.run(["convert", "xwd:" + raw, path], check=True, capture_output=True,
                           timeout=attempt_timeout)
            os.remove(raw)
            return path
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as failure:
            stderr = (getattr(failure, "stderr", None) or b"").decode(errors="replace")
            if "BadWindow" in stderr or time.monotonic() + attempt_timeout > give_up:
                raise
            log("screenshot attempt failed (%s), trying again" % (stderr.strip() or failure))
            time.sleep(1.0)


class Helpers:
    """The helper programs of one test run (a JACK server, probes, hosts),
    each writing its output to NAME.log in the run's folder, and stopped
    together, the last started first."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []

    def log_path(self, name):
        return os.path.join(self.folder, name + ".log")

    def spawn(self, name, command, env, stdin=subprocess.DEVNULL, stdout=None):
        output = open(self.log_path(name), "w")
        process = subprocess.Popen(command, env=env, stdin=stdin, stdout=stdout or output, stderr=output)
        self.processes.append((name, process))
        return process

    def stop_all(self):
        for _, process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


class VirtualDisplay:
    """An Xvfb server on a free display number, for the lifetime of a with-block.
    Its output goes to log_path when one is given."""

    def __init__(self, width=1280, height=1024, timeout=60, log_path=None):
        self.size = f"{width}x{height}x24"
        self.timeout = timeout
        self.log_path = log_path
        self.process = None
        self.name = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        output = open(self.log_path, "wb") if self.log_path else subprocess.DEVNULL
        try:
            # -noreset: the server stays as it is while no client is connected,
            # between one program drawing on it and the next.
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size, "-noreset", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        finally:
            os.close(write_end)
            if self.log_path:
                output.close()

        # Xvfb writes the display number it picked once it accepts clients.
        number = b""
        deadline = time.monotonic() + self.timeout
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.process.poll() is not None:
                    self.__exit__(None, None, None)
                    raise RuntimeError("Xvfb did not start")
                ready, _, _ = select.select([reader], [], [], remaining)
                if ready:
                    chunk = reader.read(16)
                    if not chunk:
                        break
                    number += chunk
        number = number.decode().strip()
        if not number.isdigit():
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb gave no display number")
        self.name = ":" + number
        return self

    def __exit__(self, *exc):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return False


class App:
    """One run of the standalone app on a virtual display."""

    # The framework's own title bar holds the close button at its right end
    # and the Options button at its left.
    CLOSE_BUTTON_FROM_RIGHT = 18
    CLOSE_BUTTON_Y = 14
    OPTIONS_BUTTON = (30, 14)
    EDITOR_SIZE = (620, 350)

    # The notice the app shows over its window when it could not read its
    # settings file (it says where the old file was kept).
    NOTICE_TITLE = "Zelbrin could not read its settings"

    # The Options menu's items, in order, counted from the first.
    AUDIO_SETTINGS, SAVE_STATE, LOAD_STATE, RESET = range(4)
    # The titles of the file dialogs that the save and load items open.
    DIALOG_TITLES = {SAVE_STATE: "Save current state", LOAD_STATE: "Load a saved state"}

    def __init__(self, executable, home, display, title="Zelbrin", log_name="app.log", extra_env=None,
                 launcher=()):
        self.executable = executable
        # What starts the executable, such as Wine for a Windows build.
        self.launcher = list(launcher)
        self.home = home
        self.display = display
        self.title = title
        self.log_path = os.path.join(home, log_name)
        self.extra_env = extra_env or {}
        self.process = None
        self.window = None

    def env(self):
        return session_env(self.home, self.display, self.extra_env)

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env(), capture_output=True, text=True,
                                timeout=60)
        if check and result.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(map(str, args))} failed: {result.stderr}")
        return result.stdout

    def app_env(self):
        env = self.env()
        # The framework opens the X11 and JACK libraries itself and closes
        # them at exit, so LeakSanitizer would report what they still hold
        # without a name. Loaded up front, they stay until the leak check,
        # which then sees that memory as theirs.
        preload = os.environ.get("ZELBRIN_APP_PRELOAD")
        if preload:
            env["LD_PRELOAD"] = preload
        return env

    def start(self, window_timeout=180):
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen([*self.launcher, self.executable], env=self.app_env(), stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, cwd=self.home)

        def find_window():
            if self.process.poll() is not None:
                raise RuntimeError(f"the app exited with {self.process.returncode} before showing its window; "
                                   f"log: {self.read_log()}")
            found = [w for w in self.windows() if self.window_name(w) != self.NOTICE_TITLE]
            return found[0] if found else None

        self.window = wait_until(find_window, window_timeout, "the app's window")
        name = self.window_name(self.window)
        if name != self.title:
            raise RuntimeError(f"the app's window is called {name!r}, not {self.title!r}")
        # The window is shown before its content has settled; wait until its
        # size holds still, then a moment more for the first paint.
        previous = None

        def settled():
            nonlocal previous
            current = self.geometry()
            stable = current == previous
            previous = current
            return stable

        wait_until(settled, 60, "the window's size to settle", interval=0.5)
        time.sleep(1.0)
        return self

    def windows(self):
        """The app's visible windows: its main window, and its menus while they are open."""
        return self.xdotool("search", "--onlyvisible", "--class", self.title, check=False).split()

    def shows(self, window):
        """Whether a window of the app is on screen, asked of the X server for
        that window alone: a search through all windows can miss one while
        others come and go. A window that goes while it is asked about fails
        the question halfway, which is asked again."""
        for _ in range(10):
            said = subprocess.run(["xwininfo", "-id", str(window)], env=self.env(), capture_output=True, text=True,
                                  timeout=60)
            if said.returncode == 0:
                return "Map State: IsViewable" in said.stdout
            if "No such window" in said.stderr:
                return False
            time.sleep(0.2)
        raise RuntimeError(f"xwininfo -id {window} failed: {said.stderr}")

    def window_name(self, window):
        return self.xdotool("getwindowname", window, check=False).strip()

    def notices(self):
        return [w for w in self.windows() if self.window_name(w) == self.NOTICE_TITLE]

    def dismiss_notice(self, timeout=60):
        """Waits for the notice over the window, answers it with its one
        button (Return) and waits for it to close. Keys sent while the notice
        does not have the focus yet are lost, so Return is sent again until
        it closes."""
        notice = wait_until(self.notices, timeout, "the notice about the settings file")[0]

        def answered():
            self.xdotool("windowfocus", "--sync", notice, check=False)
            self.key("Return")
            return poll(lambda: not self.shows(notice), 5)

        wait_until(answered, timeout, "the notice to close", interval=0)
        # There is no window manager to give the main window the focus back
        # (without it, its title bar's buttons are drawn dimmed).
        self.xdotool("windowfocus", "--sync", self.window)
        return notice

    def geometry(self):
        values = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", self.window).split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, x, y):
        """Clicks at a position relative to the window's top left corner."""
        self.xdotool("mousemove", "--window", self.window, x, y)
        time.sleep(0.2)
        self.xdotool("click", 1)

    def drag(self, start, end, steps=10):
        """Drags with the left button held, from start to end (window positions), in even steps."""
        (x0, y0), (x1, y1) = start, end
        self.xdotool("mousemove", "--window", self.window, x0, y0)
        self.xdotool("mousedown", 1)
        for step in range(1, steps + 1):
            self.xdotool("mousemove", "--window", self.window,
                         x0 + (x1 - x0) * step // steps, y0 + (y1 - y0) * step // steps)
        self.xdotool("mouseup", 1)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def other_windows(self):
        """The app's windows besides its main window: an open menu or dialog."""
        return [w for w in self.windows() if w != self.window]

    def editor_offset(self):
        """Where the editor's top left corner sits in the window: it fills the
        bottom of the window, below the title bar and the wrapper's
        muted-input notice, inside a thin border."""
        width, height = self.geometry()
        border = (width - self.EDITOR_SIZE[0]) // 2
        return border, height - self.EDITOR_SIZE[1] - border

    def choose_option(self, item, timeout=60):
        """Opens the Options menu and chooses an item by keyboard. The menu
        opens under the pointer, with its first item highlighted; the pointer
        is put there again so that the highlight does not depend on it."""
        self.click(*self.OPTIONS_BUTTON)
        menu = wait_until(self.other_windows, timeout, "the Options menu")[0]
        self.xdotool("mousemove", "--window", menu, 40, 8)
        time.sleep(0.3)
        for _ in range(item):
            self.key("Down")
        self.key("Return")
        wait_until(lambda: not self.shows(menu), timeout, "the Options menu to close")

    def choose_file(self, item, path, timeout=60):
        """Chooses the Options menu's save or load item and answers its file
        dialog with a full path, typed into the dialog's file box: the first
        Return goes to the folder, the second chooses the file. Waits for
        the dialog to close."""
        self.choose_option(item, timeout)
        title = self.DIALOG_TITLES[item]
        dialog = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False).split(),
                            timeout, f"the {title!r} dialog")[0]
        values = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", dialog).split())
        width, height = int(values["WIDTH"]), int(values["HEIGHT"])
        # The file box runs along the dialog's bottom, above its buttons.
        self.xdotool("mousemove", "--window", dialog, width // 2, height - 63)
        time.sleep(0.2)
        self.xdotool("click", 1)
        time.sleep(0.3)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", 20, path)
        self.xdotool("key", "Return")
        time.sleep(0.3)
        self.xdotool("key", "Return")
        wait_until(lambda: not self.shows(dialog), timeout, f"the {title!r} dialog to close")
        # A window manager would give the main window the focus back; there
        # is none, and keys typed into the app soon after could be lost.
        self.xdotool("windowfocus", "--sync", self.window)

    def screenshot(self, path):
        """Writes what the window shows to an image file and returns its path."""
        return capture_window(self.window, path, self.env())

    def type_into(self, x, y, text):
        """Clicks an editable text box, replaces its text and presses Return."""
        self.click(x, y)
        time.sleep(0.5)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", 50, "--", text)
        self.xdotool("key", "Return")
        time.sleep(0.5)

    def press_close_button(self, at=None):
        """Clicks the close button: at the given window position (where a
        screenshot showed it), else where the framework's title bar puts it."""
        if at is None:
            width, _ = self.geometry()
            at = (width - self.CLOSE_BUTTON_FROM_RIGHT, self.CLOSE_BUTTON_Y)
        self.click(*at)

    def send_signal(self, number):
        self.process.send_signal(number)

    def wait_for_exit(self, timeout=180):
        try:
            return self.process.wait(timeout=timeout)
        finally:
            self.log.close()

    def read_log(self):
        try:
            with open(self.log_path, "rb") as log:
                return log.read().decode(errors="replace")[-4000:]
        except OSError:
            return ""

    def stop(self):
        """Ends the app if it still runs (after a failed test)."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()


# --- pictures -------------------------------------------------------------------

EDITOR_WIDTH, EDITOR_HEIGHT = App.EDITOR_SIZE
ACCENT = (0xE1, 0x06, 0x00)
READOUT_AREA = (390, 18, 200, 46)

# Generous limits: the sanitizer build on a busy two-core machine, and Wine,
# start slowly.
START_TIMEOUT = 180
EXIT_TIMEOUT = 120


class Image:
    """An RGB picture read through ImageMagick."""

    def __init__(self, path):
        size = subprocess.check_output(["identify", "-format", "%w %h", path + "[0]"], text=True)
        self.width, self.height = (int(v) for v in size.split())
        self.data = subprocess.check_output(["convert", path, "-alpha", "off", "-depth", "8", "rgb:-"])
        check(len(self.data) == self.width * self.height * 3, "cannot read " + path)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def count_pixels(image, area, colour, tolerance, dx=0, dy=0):
    x0, y0, w, h = area
    return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
               if near(image.pixel(dx + x, dy + y), colour, tolerance))


def matching_share(window, reference, dx, dy, step=1, skip=None):
    """Share of reference pixels that the window shows at offset (dx, dy)."""
    same = total = 0
    for y in range(0, reference.height, step):
        for x in range(0, reference.width, step):
            if skip and skip[0] <= x < skip[0] + skip[2] and skip[1] <= y < skip[1] + skip[3]:
                continue
            total += 1
            if near(window.pixel(dx + x, dy + y), reference.pixel(x, y), 8):
                same += 1
    return same / total


def locate_editor(window, reference):
    """Finds where the editor sits inside the window: the offset that matches best."""
    if window.width < reference.width or window.height < reference.height:
        return None, 0.0
    candidates = [(matching_share(window, reference, dx, dy, step=9), dx, dy)
                  for dx in range(window.width - reference.width + 1)
                  for dy in range(window.height - reference.height + 1)]
    _, dx, dy = max(candidates)
    return (dx, dy), matching_share(window, reference, dx, dy)


def wait_for_drawing(app, work, reference, share, what, skip=None):
    """Takes screenshots of the app's window until the editor in it matches
    the reference drawing (but for the skipped areas); returns the
    screenshot's path, the screenshot and the editor's offset in it."""
    found = {}

    def painted():
        path = app.screenshot(os.path.join(work, "window.png"))
        window = Image(path)
        offset, matched = locate_editor(window, reference)
        if offset is not None and skip is not None:
            matched = matching_share(window, reference, *offset, skip=skip)
        found.update(path=path, window=window, offset=offset, matched=matched)
        return matched >= share

    poll(painted, START_TIMEOUT, interval=1.0)
    check(found.get("matched", 0) >= share, "the window never matched the %s (best %.4f of the pixels, see %s)"
          % (what, found.get("matched", 0), found.get("path")))
    window, offset = found["window"], found["offset"]
    log("window %dx%d, editor at %d,%d, %.4f of its pixels match the %s"
        % (window.width, window.height, offset[0], offset[1], found["matched"], what))
    return found["path"], window, offset


def close_button(window):
    """The pixels of the close button, the red cross at the right end of the
    title bar, in a screenshot of the window; none while the window is not
    active, when the framework draws it dimmed."""
    def reddish(p):
        return p[0] > 110 and p[1] < 60 and p[2] < 80

    return [(x, y) for y in range(1, 27) for x in range(window.width - 60, window.width)
            if reddish(window.pixel(x, y))]


# --- scenarios -------------------------------------------------------------------

class Scenario:
    """What one scenario sets up and takes down again: a scratch folder
    (emptied first) holding a HOME of its own, the virtual display
    (run_scenario gives it), the helper programs, the app, and their logs,
    shown when the scenario fails. A test script's subclass adds what its
    own scenarios need."""

    # What the app keeps in its settings file at every exit.
    SETTINGS_KEYS = ("filterState", "windowX", "windowY", "shouldMuteInput")

    def __init__(self, args, extra_env=None):
        self.args = args
        self.work = fresh_folder(args.work)
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.helpers = Helpers(self.work)
        self.extra_env = dict(extra_env or {})
        self.display = None
        self.app = None

    def env(self, **extra):
        """The environment of the app and of the helper programs: the same HOME and display."""
        return session_env(self.home, self.display, {**self.extra_env, **extra})

    # --- processes -------------------------------------------------------

    def spawn(self, name, command, stdin=subprocess.DEVNULL, stdout=None, env=None):
        return self.helpers.spawn(name, command, env or self.env(), stdin=stdin, stdout=stdout)

    def stop(self):
        if self.app is not None:
            self.app.stop()
        self.helpers.stop_all()

    def show_logs(self, lines=40):
        logs = [("xvfb", os.path.join(self.work, "xvfb.log"))]
        # (A helper started again writes to the same log.)
        logs += [(name, self.helpers.log_path(name)) for name in dict.fromkeys(n for n, _ in self.helpers.processes)]
        if self.app is not None:
            logs.append(("app", self.app.log_path))
        for name, path in logs:
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    tail = f.readlines()[-lines:]
                log("--- last lines of %s ---\n%s" % (name, "".join(tail)))

    # --- the app ---------------------------------------------------------

    def make_app(self, executable):
        return App(executable, self.home, self.display, extra_env=self.extra_env)

    def start_app(self, executable=None):
        """Starts the app (the one on the command line unless another is
        given) and waits for its window; returns the window's id."""
        self.app = self.make_app(executable or self.args.app)
        self.app.start(window_timeout=START_TIMEOUT)
        return self.app.window

    def screenshot(self):
        path = self.app.screenshot(os.path.join(self.work, "window.png"))
        return path, Image(path)

    def check_readout_at_rest(self, window, offset):
        white = count_pixels(window, READOUT_AREA, (255, 255, 255), 40, *offset)
        red = count_pixels(window, READOUT_AREA, ACCENT, 40, *offset)
        check(white > 100 and red == 0, "the readout is not white text (white %d, red %d)" % (white, red))

    def close_app(self, window):
        """Presses the window's close button (found in the screenshot given);
        the app must end with code 0."""
        cross = close_button(window)
        check(cross, "no close button in the title bar")
        self.app.press_close_button(at=(sum(p[0] for p in cross) // len(cross),
                                        sum(p[1] for p in cross) // len(cross)))
        try:
            code = self.app.wait_for_exit(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the app did not end after its close button was pressed")
        check(code == 0, "the app ended with code %d" % code)

    def check_settings_written(self):
        """The settings file the app wrote at its exit, with what it keeps
        there; returns its text."""
        check(os.path.exists(self.settings), "no settings file at %s" % self.settings)
        with open(self.settings, errors="replace") as f:
            text = f.read()
        for key in self.SETTINGS_KEYS:
            check('name="%s"' % key in text, "the settings file has no %s" % key)
        return text


class LinuxScenario(Scenario):
    """A scenario of the Linux app: its settings file at ~/.config, and a
    JACK server name of its own, so that nothing outside this run answers
    for JACK."""

    def __init__(self, args, server):
        super().__init__(args, {"JACK_DEFAULT_SERVER": "%s-%d" % (server, os.getpid()),
                                "JACK_NO_AUDIO_RESERVATION": "1"})
        self.settings = os.path.join(self.home, ".config", "Zelbrin.settings")
        os.makedirs(os.path.dirname(self.settings))

    @property
    def server(self):
        return self.extra_env["JACK_DEFAULT_SERVER"]

    def write_settings(self, content, binary=False):
        with open(self.settings, "wb" if binary else "w") as f:
            f.write(content)

    def start_jack(self, rate, period, realtime=False):
        return self.spawn("jackd", jackd_command(self.server, rate, period, realtime))

    def wait_for_jack(self):
        """Waits until the server answers."""
        ready = subprocess.run(["jack_wait", "--server", self.server, "--wait", "--timeout", "120"], env=self.env(),
                               capture_output=True, text=True, timeout=180)
        check(ready.returncode == 0, "the JACK server did not come up")

    def jack_ports(self):
        """The names of every port the JACK server has."""
        result = subprocess.run(["jack_lsp"], env=self.env(), capture_output=True, text=True, timeout=60)
        return result.stdout.splitlines() if result.returncode == 0 else []


# What a scenario may raise when the app or a helper misbehaves.
SCENARIO_FAILURES = (Failure, RuntimeError, TimeoutError, subprocess.CalledProcessError, subprocess.TimeoutExpired)


def keep_screen(scenario):
    """Keeps a picture of the whole virtual display as a failure left it, and
    says where."""
    path = os.path.join(scenario.work, "screen-at-failure.png")
    try:
        capture_window("root", path, scenario.env(), deadline=60)
        log("the screen at the failure: %s" % path)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        log("no picture of the screen at the failure")


def run_scenario(name, scenario, body):
    """Runs body(scenario) on a virtual display of its own; the scenario stops
    its processes afterwards and shows its logs when it failed. Returns the
    exit code."""
    try:
        with VirtualDisplay(log_path=os.path.join(scenario.work, "xvfb.log")) as display:
            scenario.display = display
            try:
                body(scenario)
            except SCENARIO_FAILURES:
                keep_screen(scenario)
                raise
            finally:
                scenario.stop()
    except SCENARIO_FAILURES as failure:
        log("FAILED: %s" % failure)
        scenario.show_logs()
        return 1

    log("passed: %s" % name)
    return 0


# --- the command line ------------------------------------------------------------

def option_parser(required, scenarios=None, **parser_options):
    """A parser of the command line: the scenario's name first (one of the
    scenarios' names) when there are scenarios, and the options given, each
    required. The caller may add more before parsing."""
    parser = argparse.ArgumentParser(**parser_options)
    if scenarios is not None:
        parser.add_argument("scenario", choices=sorted(scenarios))
    for option in required:
        parser.add_argument(option, required=True)
    return parser


def scenario_main(scenarios, required, make_scenario, linux_tools=()):
    """Runs the scenario the command line names, and returns the exit code.
    linux_tools names the options that give programs of the Linux tree,
    which must be built."""
    args = option_parser(required, scenarios).parse_args()
    if not linux_tools_built(*(getattr(args, option.lstrip("-").replace("-", "_")) for option in linux_tools)):
        return 1
    return run_scenario(args.scenario, make_scenario(args), scenarios[args.scenario])


def fresh_folder(path):
    """Empties a test's scratch folder (making it if need be); returns its full path."""
    path = os.path.abspath(path)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def verdict(failures, what):
    """The exit code of a test that counted its failed cases (each said why)."""
    if failures:
        return 1
    log("passed: %s" % what)
    return 0


def linux_tools_built(*tools):
    """The Wine tests compare with programs of the Linux tree: says which one
    is not built yet, if any, and whether all are."""
    for tool in tools:
        if not os.access(tool, os.X_OK):
            log("FAILED: %s is missing: build the Linux tree first (cmake --build build)" % tool)
            return False
    return True
