"""What the Python tests share: checks and polling, the figures the build
knows (ZelbrinFacts), and the standalone app under a virtual display of its
own: starts Xvfb, starts the app with a given HOME, finds its window, drives
it with xdotool and takes screenshots of it with xwd. Every wait polls with a
generous limit, and no single call to the display or to a tool may hang a
test, so the tests hold on a loaded machine and under the sanitizers."""

import json
import os
import select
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
    """Writes what an X window shows to an image file (the format by the
    file's extension) and returns its path. xwd takes the window's pixels
    from the X server in one request, and ImageMagick converts them; on a
    busy machine either can stall, so each attempt has its own limit and a
    stalled or failed attempt is made again until the deadline."""
    raw = path + ".xwd"
    give_up = time.monotonic() + deadline
    while True:
        try:
            subprocess.run(["xwd", "-silent", "-id", str(window), "-out", raw], env=env, check=True,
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

    def tail(self, name, lines=40):
        """The last lines a helper wrote, or nothing when it wrote no log."""
        try:
            with open(self.log_path(name), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""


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
            return poll(lambda: notice not in self.windows(), 5)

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
        wait_until(lambda: menu not in self.windows(), timeout, "the Options menu to close")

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
        wait_until(lambda: dialog not in self.windows(), timeout, f"the {title!r} dialog to close")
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


# What a scenario may raise when the app or a helper misbehaves.
SCENARIO_FAILURES = (Failure, RuntimeError, TimeoutError, subprocess.CalledProcessError, subprocess.TimeoutExpired)


def run_scenario(name, scenario, body):
    """Runs body(scenario) on a virtual display of its own; the scenario stops
    its processes afterwards and shows its logs when it failed. Returns the
    exit code."""
    try:
        with VirtualDisplay(log_path=os.path.join(scenario.work, "xvfb.log")) as display:
            scenario.display = display
            try:
                body(scenario)
            finally:
                scenario.stop()
    except SCENARIO_FAILURES as failure:
        log("FAILED: %s" % failure)
        scenario.show_logs()
        return 1

    log("passed: %s" % name)
    return 0


def linux_tools_missing(*tools):
    """The Wine tests compare with programs of the Linux tree: says which one
    is not built yet, or None."""
    for tool in tools:
        if not os.access(tool, os.X_OK):
            return "%s is missing: build the Linux tree first (cmake --build build)" % tool
    return None
