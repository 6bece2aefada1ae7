#!/usr/bin/env python3
"""A performer's session with the standalone app, for as long as asked.

The app runs on a JACK server of its own (dummy driver, 48 kHz, real-time
scheduling where the machine allows it), fed two sines by ZelbrinJackProbe,
which records everything the app plays back. Beside it, on the same server,
the LV2 build of the same plug-in runs under jalv, and the probe moves its
pitch wheel all the time (the app's own wheel is left alone: it would move
Bend under the values the script types and then checks). Meanwhile this script plays the performer on
the app's window: it drags knobs, types values, double-clicks knobs back to
their defaults, saves states to files and loads them back through the Options
menu, and resets the app to its default state. At the end it types a last
value into every knob and sends SIGTERM.

It checks that nothing crashed (the app quits with 0, jalv still runs), that
every recorded sample is finite and audio flowed through both all the time,
that no xrun was Zelbrin's, that the app's resident memory stayed flat after
the warm-up, that every saved state file holds what was set, and that the
settings file holds the last values.

    standalone_soak.py --app APP --probe PROBE --tool STATE_TOOL --facts FACTS --lv2 BUNDLE --lv2-uri URI --work DIR
                       [--minutes M] [--seed N] [--sanitized]

The test suite runs it for one minute; a longer run is the same command with
a larger --minutes. The figures are printed at the end and kept in
DIR/soak-summary.json.
"""

import argparse
import json
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_under_xvfb import (App, Failure, LinuxScenario, jack_settings, knob_centre, log,  # noqa: E402
                            option_parser, parameter_table, run_scenario, value_box, wait_until)

RATE, PERIOD = 48000, 256
PROBE, APP_CLIENT = "zelbrin-probe", "Zelbrin"

# A second of recorded audio quieter than this counts as silence: the probe
# plays sines with a peak of 0.4, which no setting of Zelbrin takes near it.
SILENCE = 0.05
# The app's resident memory may grow this much after the warm-up (caches the
# framework fills on first use, such as glyphs and the file dialog's icons,
# settle within it); a leak over a long run goes past it.
MEMORY_ALLOWANCE_KIB = 4096


class ProbeReader(threading.Thread):
    """Reads the probe's report lines as they come."""

    def __init__(self, process):
        super().__init__(daemon=True)
        self.process = process
        self.lines = []
        self.streams = {"app": [], "jalv": []}
        self.status = []
        self.done = None
        self.changed = threading.Condition()

    def run(self):
        for raw in self.process.stdout:
            line = raw.decode(errors="replace").strip()
            fields = line.split()
            with self.changed:
                self.lines.append(line)
                if fields[:1] == ["stream"]:
                    values = dict(zip(fields[2::2], fields[3::2]))
                    self.streams[fields[1]].append({"second": int(values["second"]),
                                                    "frames": int(values["frames"]),
                                                    "peak": float(values["peak"]),
                                                    "rms": float(values["rms"]),
                                                    "nonfinite": int(values["nonfinite"])})
                elif fields[:1] == ["status"]:
                    self.status.append((time.monotonic(), int(fields[2]), int(fields[4]), float(fields[6])))
                elif fields[:1] == ["done"]:
                    self.done = {"xruns": int(fields[2]), "wheel": int(fields[4])}
                self.changed.notify_all()

    def wait_for(self, line, timeout):
        with self.changed:
            if not self.changed.wait_for(lambda: line in self.lines or not self.is_alive(), timeout):
                raise Failure(f"the probe did not say {line!r} within {timeout} s")
            if line not in self.lines:
                raise Failure(f"the probe ended before saying {line!r}")

    def xruns(self):
        with self.changed:
            return self.status[-1][1] if self.status else 0

    def wheel_messages(self):
        with self.changed:
            return self.status[-1][2] if self.status else 0


class MemorySampler(threading.Thread):
    """Samples a process's resident memory (VmRSS) every few seconds."""

    def __init__(self, pid, start, interval=2.0):
        super().__init__(daemon=True)
        self.pid, self.start_time, self.interval = pid, start, interval
        self.samples = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            try:
                with open(f"/proc/{self.pid}/status") as status:
                    kib = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
                self.samples.append((time.monotonic() - self.start_time, kib))
            except (OSError, StopIteration):
                return
            self.stopping.wait(self.interval)

    def at(self, seconds):
        """The last sample taken at or before the given time."""
        before = [kib for t, kib in self.samples if t <= seconds]
        return before[-1] if before else None


class Performer:
    """Plays the app through its window and keeps track of what it has set:
    `known` holds each parameter's value while the script knows it."""

    def __init__(self, session, app):
        self.session, self.app = session, app
        self.random = random.Random(session.args.seed)
        self.parameters = session.parameters
        self.known = dict(session.defaults)
        self.events = {kind: 0 for kind in ("drag", "type", "double-click", "save", "load", "reset")}
        self.saved = []
        self.last_state_file = None
        self.history = []
        # (start, end, kind) of every action, on the monotonic clock.
        self.spans = []

    def at(self, position):
        dx, dy = self.app.editor_offset()
        return position[0] + dx, position[1] + dy

    def drag(self):
        name = self.random.choice(list(self.parameters))
        x, y = self.at(knob_centre(self.parameters[name]["index"]))
        distance = self.random.randint(-90, 90)
        self.app.drag((x, y), (x, y + distance), steps=8)
        self.known[name] = None
        return f"{name} by {distance} px"

    def type(self, name=None, value=None):
        name = name or self.random.choice(list(self.parameters))
        low, high, decimals = (self.parameters[name][key] for key in ("minimum", "maximum", "decimals"))
        if value is None:
            value = round(self.random.uniform(low, high), decimals)
        self.app.type_into(*self.at(value_box(self.parameters[name]["index"])), f"{value:.{decimals}f}")
        self.known[name] = float(value)
        return f"{name} {value:.{decimals}f}"

    def double_click(self):
        name = self.random.choice(list(self.parameters))
        self.app.xdotool("mousemove", "--window", self.app.window, *self.at(knob_centre(self.parameters[name]["index"])))
        time.sleep(0.2)
        self.app.xdotool("click", "--repeat", 2, "--delay", 80, 1)
        time.sleep(0.3)
        self.known[name] = self.session.defaults[name]
        return name

    def save(self):
        path = os.path.join(self.session.states, f"state-{len(self.saved) + 1:03d}.state")
        self.app.choose_file(App.SAVE_STATE, path)
        values = wait_until(lambda: self.session.decode(path), 30, f"{path} to be written")
        wrong = [f"{key} {values[key]} instead of {self.known[key]}" for key in self.parameters
                 if self.known[key] is not None and abs(values[key] - self.known[key]) > 1e-4]
        if wrong:
            raise Failure(f"the saved state {path} holds " + ", ".join(wrong))
        self.known = dict(values)
        self.saved.append((path, values))
        self.last_state_file = path
        return os.path.basename(path)

    def load(self):
        path, values = self.random.choice(self.saved)
        self.app.choose_file(App.LOAD_STATE, path)
        self.known = dict(values)
        self.last_state_file = path
        return os.path.basename(path)

    def reset(self):
        self.app.choose_option(App.RESET)
        # The editor is built anew; give it a moment to show.
        time.sleep(1.0)
        self.known = dict(self.session.defaults)
        return ""

    def act(self):
        """One thing a performer does, chosen at random."""
        choices = [("drag", self.drag, 3), ("type", self.type, 3), ("double-click", self.double_click, 1),
                   ("save", self.save, 2), ("reset", self.reset, 1)]
        if self.saved:
            choices.append(("load", self.load, 1))
        kind, action, _ = self.random.choices(choices, weights=[w for _, _, w in choices])[0]
        start = time.monotonic()
        detail = action()
        self.spans.append((start, time.monotonic(), kind))
        self.history.append(f"{start - self.spans[0][0]:7.1f} s  {time.monotonic() - start:5.1f} s  {kind} {detail}")
        self.events[kind] += 1

    def set_last_values(self):
        """Types a value into every knob, so the script knows them all."""
        last = {}
        for name, parameter in self.parameters.items():
            low, high, decimals = (parameter[key] for key in ("minimum", "maximum", "decimals"))
            last[name] = round(self.random.uniform(low, high), decimals)
            self.history.append("type " + self.type(name, last[name]))
            self.events["type"] += 1
        return last


class Session(LinuxScenario):
    def __init__(self, args):
        super().__init__(args, "zelbrin-soak")
        self.states = os.path.join(self.work, "states")
        os.makedirs(self.states)
        # The knobs in the editor's order, as the build knows them.
        self.parameters = {p["id"]: dict(p, index=index) for index, p in enumerate(parameter_table(args.facts))}
        self.defaults = {name: p["default"] for name, p in self.parameters.items()}
        self.jalv_client = f"zelbrin-jalv-{os.getpid()}"

    def tool(self, *args):
        return subprocess.run([self.args.tool, *args], capture_output=True, text=True, timeout=120)

    def decode(self, path):
        """The values of a state file, or None while it cannot be read."""
        if not os.path.exists(path):
            return None
        result = self.tool("decode", path)
        if result.returncode != 0:
            return None
        return {key: float(value) for key, value in (line.split("=", 1) for line in result.stdout.split())}

    def jackd_log(self):
        with open(self.helpers.log_path("jackd"), errors="replace") as f:
            return f.read()


def count_xruns(server_log):
    """The server's xrun lines by (client, state). A client 'Running' (still in
    its cycle) or 'Late' (finished after the deadline) was at work when the
    cycle ended; 'Triggered' means its thread had been woken but not yet run,
    which is the machine's scheduling; 'driver' lines are the driver itself
    waking late."""
    counts = {}
    for line in server_log.splitlines():
        match = re.search(r"JackEngine::XRun: client = (.+) was not finished, state = (\w+)", line)
        late = re.search(r"JackEngine::XRun: client (.+) finished after current callback", line)
        if match:
            key = (match.group(1), match.group(2))
        elif late:
            key = (late.group(1), "Late")
        elif "JackTimedDriver::Process XRun" in line:
            key = ("driver", "Late")
        else:
            continue
        counts[key] = counts.get(key, 0) + 1
    return counts


def xruns_by_action(status, spans):
    """Xruns per minute while each kind of action went on: the probe's count
    rises once a second, and each rise is put down to the action under way
    half a second before it. A kind that made the audio miss its deadlines
    stands out from the rest."""
    counted, seconds = {}, {}
    for (t0, x0, _, _), (t1, x1, _, _) in zip(status, status[1:]):
        middle = (t0 + t1) / 2
        kind = next((k for start, end, k in spans if start <= middle < end), None)
        if kind is None and spans and spans[0][0] <= middle <= spans[-1][1]:
            kind = "between"
        if kind is None:
            continue
        counted[kind] = counted.get(kind, 0) + x1 - x0
        seconds[kind] = seconds.get(kind, 0.0) + t1 - t0
    return {kind: {"seconds": round(seconds[kind]), "xruns": counted[kind],
                   "per_minute": round(60 * counted[kind] / seconds[kind], 1)}
            for kind in sorted(seconds) if seconds[kind] > 0}


def audio_check(name, seconds, skip_first=2):
    """Every sample finite, and sound in every full second after the start."""
    checked = seconds[skip_first:]
    nonfinite = sum(s["nonfinite"] for s in seconds)
    silent = [s["second"] for s in checked if s["peak"] < SILENCE]
    peak = max((s["peak"] for s in seconds), default=0.0)
    if nonfinite:
        raise Failure(f"{nonfinite} samples from {name} were not finite")
    if not checked:
        raise Failure(f"nothing was recorded from {name}")
    if silent:
        raise Failure(f"{name} fell silent in {len(silent)} of {len(checked)} seconds (server seconds {silent[:10]})")
    if peak > 1.0:
        raise Failure(f"{name} peaked at {peak:.3f}, far above its input's 0.4")
    return {"seconds": len(seconds), "frames": sum(s["frames"] for s in seconds), "max_abs_sample": peak,
            "nonfinite": nonfinite}


def soak(s):
    args = s.args
    duration = args.minutes * 60.0
    warm_up = min(60.0, duration / 2)
    baseline = min(60.0, max(15.0, duration / 10))

    s.start_jack(RATE, PERIOD, realtime=True)
    s.wait_for_jack()

    probe_command = [args.probe, "soak", PROBE, APP_CLIENT, "--timeout", "300"]
    if not args.sanitized:
        probe_command += ["--jalv", s.jalv_client]
    probe = s.spawn("probe", probe_command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    reader = ProbeReader(probe)
    reader.start()
    reader.wait_for("ready", 60)

    # The machine on its own first: the probe alone on the server.
    log(f"baseline: {baseline:.0f} s with the probe alone")
    time.sleep(2)
    xruns_before = reader.xruns()
    time.sleep(baseline)
    baseline_xruns = reader.xruns() - xruns_before
    log_at_start = len(s.jackd_log())

    jalv = None
    if not args.sanitized:
        jalv = s.spawn("jalv", ["jalv", "-x", "-n", s.jalv_client, args.lv2_uri], stdin=subprocess.PIPE,
                       env=s.env(LV2_PATH=os.path.dirname(os.path.abspath(args.lv2))))

    s.write_settings(jack_settings(PROBE))
    s.start_app()
    app = s.app
    reader.wait_for("wired", 180)
    started = time.monotonic()
    xruns_at_start = reader.xruns()
    memory = MemorySampler(app.process.pid, started)
    memory.start()
    log(f"playing for {duration:.0f} s")

    performer = Performer(s, app)
    try:
        while time.monotonic() - started < duration:
            if app.process.poll() is not None:
                raise Failure(f"the app ended with {app.process.returncode} during the session: {app.read_log()}")
            if jalv is not None and jalv.poll() is not None:
                raise Failure(f"jalv ended with {jalv.returncode} during the session")
            performer.act()
        last = performer.set_last_values()
        played = time.monotonic() - started

        app_seconds = list(reader.streams["app"])
        jalv_seconds = list(reader.streams["jalv"])
        wheel = reader.wheel_messages()
        if jalv is not None and jalv.poll() is not None:
            raise Failure(f"jalv ended with {jalv.returncode} during the session")

        app.send_signal(signal.SIGTERM)
        code = app.wait_for_exit(timeout=120)
    except Failure:
        app.screenshot(os.path.join(s.work, "window-at-failure.png"))
        raise
    finally:
        memory.stopping.set()
        app.stop()
        with open(os.path.join(s.work, "actions.log"), "w") as f:
            f.write("\n".join(performer.history) + "\n")
    if code != 0:
        raise Failure(f"the app ended with {code} after SIGTERM: {app.read_log()}")
    xruns_at_end = reader.xruns()
    server_log = s.jackd_log()[log_at_start:]

    probe.stdin.close()
    probe.wait(timeout=60)
    reader.join(timeout=10)
    if jalv is not None:
        jalv.stdin.close()
        try:
            jalv.wait(timeout=30)
        except subprocess.TimeoutExpired:
            jalv.terminate()

    # --- what the session left -------------------------------------------
    result = s.tool("settings-read", s.settings)
    if result.returncode != 0:
        raise Failure("the settings file holds no readable state after SIGTERM: " + result.stderr)
    settings = {key: float(value) for key, value in (line.split("=", 1) for line in result.stdout.split())}
    wrong = [f"{key} {settings[key]} instead of {last[key]}" for key in s.parameters
             if abs(settings[key] - last[key]) > 1e-4]
    if wrong:
        raise Failure("the settings file does not hold the last values: " + ", ".join(wrong))
    with open(s.settings, errors="replace") as f:
        settings_text = f.read()
    if performer.last_state_file and f'val="{performer.last_state_file}"' not in settings_text:
        raise Failure("the settings file does not name the last state file")

    summary = {"minutes": args.minutes, "played_seconds": round(played, 1),
               "events": {**performer.events, "wheel": wheel, "sigterm": 1},
               "app": audio_check("the app", app_seconds)}
    if jalv is not None:
        summary["jalv"] = audio_check("jalv", jalv_seconds)

    # --- xruns ----------------------------------------------------------------
    by_client = count_xruns(server_log)
    zelbrin_clients = {APP_CLIENT, s.jalv_client}
    zelbrins = sum(n for (client, state), n in by_client.items()
                   if client in zelbrin_clients and state in ("Running", "Late"))
    summary["xruns"] = {"baseline_seconds": baseline, "baseline": baseline_xruns,
                        "session": xruns_at_end - xruns_at_start,
                        "server_lines": {f"{client} {state}": n for (client, state), n in sorted(by_client.items())},
                        "zelbrin": zelbrins,
                        "by_action": xruns_by_action(list(reader.status), performer.spans)}

    # --- memory ---------------------------------------------------------------
    rss = memory.samples
    at_warm_up = memory.at(warm_up)
    after = [kib for t, kib in rss if t >= warm_up]
    summary["memory_kib"] = {"warm_up_seconds": warm_up, "at_warm_up": at_warm_up, "at_end": rss[-1][1] if rss else None,
                             "max_after_warm_up": max(after, default=None),
                             "every_minute": {int(m): memory.at(m * 60) for m in range(1, int(played // 60) + 1)}}

    with open(os.path.join(s.work, "soak-summary.json"), "w") as f:
        json.dump(summary, f, indent=2)
    log(json.dumps(summary, indent=2))

    if args.sanitized:
        return
    # The machine kept time when it missed no cycle with the probe alone and
    # the driver itself never woke late during the session; otherwise a
    # cycle of Zelbrin's cut short by the busy machine cannot be told from
    # one it overran itself.
    driver_late = by_client.get(("driver", "Late"), 0)
    if zelbrins:
        if baseline_xruns == 0 and driver_late == 0:
            raise Failure(f"{zelbrins} xruns came while Zelbrin's own cycle ran, on a machine that kept time")
        log(f"NOTE: the machine itself missed cycles ({baseline_xruns} in {baseline:.0f} s with the probe alone, "
            f"the driver {driver_late} times late during the session), so the {zelbrins} xruns in Zelbrin's "
            "cycles cannot be told from its own and are not judged")
    if at_warm_up is None or not after:
        raise Failure("too few memory samples")
    growth = max(after) - at_warm_up
    if growth > MEMORY_ALLOWANCE_KIB:
        raise Failure(f"the app's resident memory grew by {growth} KiB after the warm-up "
                      f"({at_warm_up} -> {max(after)} KiB)")


def main():
    parser = option_parser(("--app", "--probe", "--tool", "--facts", "--lv2", "--lv2-uri", "--work"),
                           description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--sanitized", action="store_true",
                        help="the builds carry AddressSanitizer and UndefinedBehaviorSanitizer: leave out the plug-in "
                             "under jalv, whose misaligned atom events stop it, and report memory and xruns without "
                             "judging them, since the sanitizers keep freed memory and slow every thread")
    args = parser.parse_args()
    # The app runs in its own home folder.
    args.app, args.probe, args.tool, args.facts = (os.path.abspath(path) for path in (args.app, args.probe, args.tool, args.facts))

    return run_scenario("soak", Session(args), soak)


if __name__ == "__main__":
    sys.exit(main())
