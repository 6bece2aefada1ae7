"""Runs the standalone app under a virtual display of its own, for end-to-end
tests: starts Xvfb, starts the app with a given HOME, finds its window,
drives it with xdotool and takes screenshots of it with ImageMagick. Every wait polls with a generous limit, so the tests
hold on a loaded machine and under the sanitizers."""

import os
import select
import signal
import subprocess
import time


def wait_until(condition, timeout, what, interval=0.2):
    """Polls condition() until it returns something truthy, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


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

    # The framework's own title bar holds the close button at its right end.
    CLOSE_BUTTON_FROM_RIGHT = 18
    CLOSE_BUTTON_Y = 14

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
            found = self.windows()
            return found[0] if found else None

        self.window = wait_until(find_window, window_timeout, "the app's window")
        name = self.xdotool("getwindowname", self.window).strip()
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

    def screenshot(self, path):
        """Writes what the window shows to an image file and returns its path."""
        subprocess.run(["import", "-window", self.window, path], env=self.env(), check=True,
                       capture_output=True, timeout=60)
        return path

    def type_into(self, x, y, text):
        """Clicks an editable text box, replaces its text and presses Return."""
        self.click(x, y)
        time.sleep(0.5)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", 50, text)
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
