#!/usr/bin/env python3
"""End-to-end tests of the real Zelbrin standalone app.

Each scenario starts its own virtual display (Xvfb) and, where it needs one,
its own JACK server on the dummy driver, runs the app with a fresh home folder
(so a fresh settings file), looks at its window through screenshots, and
closes it through the window's own close button, as a user would.

    standalone_app_test.py SCENARIO --app APP --snapshot TOOL --probe TOOL --facts TOOL --tool TOOL
                           --logo PNG --work DIR

The window is compared with the editor drawn headless by the snapshot tool
(from a state blob the state tool writes, where it is not at its defaults);
audio is checked with the JACK probe, which plays clicks or a sine into the
app, sends it MIDI and records what comes out.
"""

import array
import math
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_under_xvfb import (ACCENT, EDITOR_HEIGHT, EDITOR_WIDTH, READOUT_AREA, START_TIMEOUT,  # noqa: E402
                            EXIT_TIMEOUT, App, Failure, Helpers, Image, LinuxScenario, capture_window, check,
                            close_button, count_pixels, jack_settings, log, near, poll, read_facts, scenario_main,
                            wait_for_drawing, wait_until)

BACKGROUND = (0x08, 0x08, 0x08)
LOGO_AREA = (20, 8, 82, 82)


def read_samples(path):
    """The first channel of an audio file, as floats, through sox."""
    raw = subprocess.run(["sox", path, "-t", "f32", "-c", "1", "-"], check=True, capture_output=True,
                         timeout=60).stdout
    return array.array("f", raw)


def strongest_frequency(samples, rate, low=100.0, high=2000.0):
    """The frequency of the strongest component of a Hann-windowed stretch:
    a Goertzel scan in 2 Hz steps, then in steps of a twentieth of a hertz
    around the best."""
    n = len(samples)
    windowed = [x * (0.5 - 0.5 * math.cos(2.0 * math.pi * i / (n - 1))) for i, x in enumerate(samples)]

    def power(frequency):
        coefficient = 2.0 * math.cos(2.0 * math.pi * frequency / rate)
        s1 = s2 = 0.0
        for x in windowed:
            s1, s2 = x + coefficient * s1 - s2, s1
        return s1 * s1 + s2 * s2 - coefficient * s1 * s2

    def scan(start, stop, step):
        candidates = [start + k * step for k in range(int((stop - start) / step) + 1)]
        return max(candidates, key=power)

    coarse = scan(low, high, 2.0)
    return scan(coarse - 2.0, coarse + 2.0, 0.05)


class Scenario(LinuxScenario):
    def __init__(self, args):
        super().__init__(args, "zelbrin-test")
        self.reference = None

    def make_reference(self):
        self.reference = self.headless_editor("reference")

    def headless_editor(self, name, *values, shift=0.0):
        """The editor drawn headless, with every knob at its default but for
        the values given (id=value), once its readout shows their shift."""
        path = os.path.join(self.work, name + ".png")
        command = [self.args.snapshot, path]
        if values:
            blob = os.path.join(self.work, name + ".state")
            subprocess.run([self.args.tool, "encode", blob, *values], env=self.env(), check=True, timeout=START_TIMEOUT,
                           capture_output=True)
            command.append(blob)
        readout = subprocess.run(command, env=self.env(), check=True, timeout=START_TIMEOUT,
                                 capture_output=True, text=True).stdout.strip()
        check(readout == "%+.3f st" % shift, "the headless editor reads %r, not a shift of %+g" % (readout, shift))
        image = Image(path)
        check((image.width, image.height) == (EDITOR_WIDTH, EDITOR_HEIGHT),
              "the headless editor is not %dx%d" % (EDITOR_WIDTH, EDITOR_HEIGHT))
        return image

    def wait_for_editor(self, skip=None, share=0.995):
        """Waits until the window shows the editor; returns the screenshot and the editor's offset."""
        path, window, (dx, dy) = wait_for_drawing(self.app, self.work, self.reference, share, "headless drawing",
                                                  skip)
        # The editor fills the window below the wrapper's bar (title, and the
        # muted-input notice when it shows), inside a border of equal width.
        check(window.width == EDITOR_WIDTH + 2 * dx, "the editor does not fill the window's width")
        check(window.height == dy + EDITOR_HEIGHT + dx, "the editor is not at the bottom of the window")
        check(dy >= 26, "no title bar above the editor")
        # Start-up is over once the editor is drawn: by now every window is up.
        windows = self.app.windows()
        check(windows == [self.app.window], "the app shows %d windows, not one" % len(windows))
        return path, window, (dx, dy)

    def kept_settings(self):
        """The damaged settings files the app moved aside, by their paths."""
        folder = os.path.dirname(self.settings)
        return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                      if name.startswith("Zelbrin.settings.") and name.endswith(".damaged"))

    def expect_set_aside(self, original, kept_before=()):
        """The app has moved its damaged settings file aside with every byte
        and says where, once: in the notice over its window (which is then
        answered) and on the terminal."""
        self.app.dismiss_notice(timeout=START_TIMEOUT)
        # The window is active again once its title bar is drawn so.
        check(poll(lambda: close_button(self.screenshot()[1]), START_TIMEOUT, interval=0.5),
              "the window did not become active again after the notice")
        kept = [path for path in self.kept_settings() if path not in kept_before]
        check(len(kept) == 1, "the app kept %d damaged settings files, not one" % len(kept))
        with open(kept[0], "rb") as f:
            check(f.read() == original, "%s does not hold the damaged file's bytes" % kept[0])
        # (The log holds every run in this home folder.)
        with open(self.app.log_path, errors="replace") as f:
            said = [line for line in f if kept[0] in line]
        check(len(said) == 1 and said[0].startswith("Zelbrin: "),
              "the app did not say once where it kept the file: %r" % said)
        log("kept as %s: %s" % (os.path.basename(kept[0]), said[0].strip()))
        return kept[0]


# --- scenarios ----------------------------------------------------------------

def run_to_editor_and_close(s, skip=None, damaged=None):
    """Starts the app, waits for the editor at its defaults and closes the
    window. With the bytes of a damaged settings file, the app must first
    have moved that file aside and said so."""
    if s.reference is None:
        s.make_reference()
    kept_before = s.kept_settings()
    s.start_app()
    if damaged is not None:
        s.expect_set_aside(damaged, kept_before)
    path, window, offset = s.wait_for_editor(skip=skip)
    s.check_readout_at_rest(window, offset)
    s.close_app(window)
    return path, window, offset


def scenario_window(s):
    path, window, offset = run_to_editor_and_close(s)
    red = count_pixels(window, LOGO_AREA, ACCENT, 40, *offset)
    check(red > 100, "no red mark in the logo square (%d red pixels)" % red)
    # Fresh settings: the input is muted and the wrapper says so above the editor.
    check(offset[1] > 26 + 20, "no muted-input notice above the editor")
    s.check_settings_written()
    shutil.copy(path, os.path.join(s.work, "screenshot.png"))


def scenario_malformed_settings(s):
    damaged = (b'<?xml version="1.0"?>\n<PROPERTIES><VALUE name="filterState" val="1\x00\xff\xfe<<' +
               bytes(range(256)) * 4)
    s.write_settings(damaged, binary=True)
    run_to_editor_and_close(s, damaged=damaged)
    s.check_settings_written()
    # The settings written at the close are read at the next start without a word.
    run_to_editor_and_close(s)
    check(len(s.kept_settings()) == 1, "the app set its own settings file aside")


# Settings files that crashed the app, or hung it, at every start (or at
# every quit, losing the session), through the framework's own parser and
# memory-block decoder. Each is moved aside and announced, and the app starts
# at its defaults.
DAMAGED_SETTINGS = [
    ("a state claiming a negative size",
     b'<PROPERTIES><VALUE name="filterState" val="-1.AAAA"/></PROPERTIES>'),
    ("elements nested 30 000 deep",
     b"<PROPERTIES>" + b"<a>" * 30000 + b"</a>" * 30000 + b"</PROPERTIES>"),
    ("a device set-up nested 100 000 deep",
     b'<PROPERTIES><VALUE name="audioSetup" val="' + b"&lt;a&gt;" * 100000 + b"&lt;/a&gt;" * 100000
     + b'"/></PROPERTIES>'),
    ("a processing instruction followed by text",
     b"<PROPERTIES><?x y?>text</PROPERTIES>"),
    ("the same inside the device set-up",
     b'<PROPERTIES><VALUE name="audioSetup" val="&lt;DEVICESETUP&gt;&lt;?x?&gt;t&lt;/DEVICESETUP&gt;"/></PROPERTIES>'),
    ("200 000 entities in one value",
     b'<PROPERTIES><VALUE name="lastStateFile" val="' + b"&lt;abcde" * 200000 + b'"/></PROPERTIES>'),
    ("10 000 references to a 1 KB entity",
     b'<!DOCTYPE PROPERTIES [<!ENTITY e "' + b"x" * 1024 + b'">]><PROPERTIES><VALUE name="lastStateFile" val="'
     + b"&e;" * 10000 + b'"/></PROPERTIES>'),
    ("an element with children after text in a value",
     b'<PROPERTIES><VALUE name="somethingElse"><a>text<b><c/></b></a></VALUE></PROPERTIES>'),
    ("an unknown key holding XML 100 000 deep",
     b'<PROPERTIES><VALUE name="somethingElse" val="' + b"<a>" * 100000 + b"</a>" * 100000 + b'"/></PROPERTIES>'),
]


def scenario_damaged_settings(s):
    for what, damaged in DAMAGED_SETTINGS:
        log("settings file with %s (%d bytes)" % (what, len(damaged)))
        s.write_settings(damaged, binary=True)
        run_to_editor_and_close(s, damaged=damaged)
        s.check_settings_written()


def scenario_foreign_settings(s):
    # Settings of some other program: a device of another system, a window far
    # off screen and values of the wrong kind, with the state of another
    # plug-in (well-formed, so the app starts at its defaults without a word).
    def settings(state):
        return ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<PROPERTIES>\n'
                f'  <VALUE name="filterState" val="{state}"/>\n'
                '  <VALUE name="lastStateFile" val="C:\\Users\\someone\\state.bin"/>\n'
                '  <VALUE name="windowX" val="-100000"/>\n'
                '  <VALUE name="windowY" val="banana"/>\n'
                '  <VALUE name="shouldMuteInput" val="perhaps"/>\n'
                '  <VALUE name="audioSetup">\n'
                '    <DEVICESETUP deviceType="CoreAudio" audioOutputDeviceName="Built-in Output"\n'
                '                 audioDeviceRate="-5" audioDeviceBufferSize="999999999"/>\n'
                '  </VALUE>\n'
                '  <VALUE name="recentFiles" val="a;b;c"/>\n'
                '</PROPERTIES>\n')

    # The framework's text of a state blob holding <OTHERPLUGIN gain="0.5"/>.
    other_plugin = "73.VMjLg.D....O+fWarAhckI2bo8la8HRLt.iHfTlai8FYo41Y8HRUTYTK3HxO9n.OOQEREIETLU0QI4DHmEVZt0iHv3RMh7hO.."
    s.write_settings(settings(other_plugin))
    run_to_editor_and_close(s)
    s.check_settings_written()

    # A state that is not even a block of data: the file is kept aside.
    damaged = settings("123.SomeOtherPluginsStateNotOurs")
    s.write_settings(damaged)
    run_to_editor_and_close(s, damaged=damaged.encode())
    s.check_settings_written()


def scenario_no_audio_device(s):
    # An ALSA configuration with no devices at all, and no JACK server.
    empty = os.path.join(s.work, "empty-alsa.conf")
    open(empty, "w").close()
    s.extra_env["ALSA_CONFIG_PATH"] = empty
    run_to_editor_and_close(s)
    text = s.check_settings_written()
    check('<VALUE name="audioSetup" val=""/>' in text, "the app found an audio device after all")


def scenario_no_jack_server(s):
    s.write_settings('<?xml version="1.0" encoding="UTF-8"?>\n'
                     '<PROPERTIES>\n'
                     '  <VALUE name="shouldMuteInput" val="0"/>\n'
                     '  <VALUE name="audioSetup">\n'
                     '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>\n'
                     '  </VALUE>\n'
                     '</PROPERTIES>\n')
    run_to_editor_and_close(s)
    # The user's choice of device outlives a session in which it was missing.
    text = s.check_settings_written()
    check('deviceType="JACK"' in text, "the app forgot the JACK set-up")


def free_display_number():
    """A display number that no X server here uses, bound (as the abstract
    socket through which Xlib connects first) so that none takes it: the
    socket is returned, listening, and never answers."""
    for number in range(700 + os.getpid() % 200, 1000):
        if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
            continue
        silent = socket.socket(socket.AF_UNIX)
        try:
            silent.bind("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            silent.close()
            continue
        silent.listen(8)
        return number, silent
    raise Failure("no free display number")


def scenario_no_display(s):
    # Where no window can be opened the app says why in one line and ends with
    # code 1, within seconds: before, it crashed or waited for ever.
    silent_number, silent = free_display_number()
    gone_number, gone = free_display_number()
    gone.close()
    cases = [
        ("DISPLAY not set", None, "DISPLAY is not set"),
        ("no X server at the display", ":%d" % gone_number, "':%d' (no X server answers" % gone_number),
        ("a display name that names nothing", "nowhere", "'nowhere'"),
        ("an X server that accepts and never answers", ":%d" % silent_number,
         "':%d' (its X server did not answer" % silent_number),
    ]
    try:
        for what, display, words in cases:
            env = s.make_app(s.args.app).app_env()
            env.pop("DISPLAY")
            if display is not None:
                env["DISPLAY"] = display
            started = time.monotonic()
            result = subprocess.run([s.args.app], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    timeout=EXIT_TIMEOUT, cwd=s.home)
            said = [line for line in result.stderr.splitlines() if line.startswith("Zelbrin: ")]
            log("%s: code %d after %.1f s, %r" % (what, result.returncode, time.monotonic() - started, said))
            check(result.returncode == 1, "%s: the app ended with code %d, not 1; it wrote: %s"
                  % (what, result.returncode, result.stderr[-2000:]))
            check(len(said) == 1 and words in said[0] and "set DISPLAY to a running X display" in said[0],
                  "%s: the app did not say so in one line: %s" % (what, result.stderr[-2000:]))
    finally:
        silent.close()
    check(not os.path.exists(s.settings), "the app wrote settings although it never ran")


def scenario_corrupt_logo(s):
    # The same app with the bytes of its embedded logo damaged: the PNG
    # signature and header stay, everything after them is scrambled.
    with open(s.args.logo, "rb") as f:
        logo = f.read()
    with open(s.args.app, "rb") as f:
        binary = bytearray(f.read())
    # (A debug build also carries a copy in its debug information.)
    places = []
    at = binary.find(logo)
    while at >= 0:
        places.append(at)
        at = binary.find(logo, at + 1)
    check(places, "the logo is not embedded in the app")
    for at in places:
        for i in range(at + 33, at + len(logo)):
            binary[i] = (binary[i] * 7 + 0x5A) & 0xFF
    app = os.path.join(s.work, "Zelbrin")
    with open(app, "wb") as f:
        f.write(binary)
    os.chmod(app, 0o755)

    s.make_reference()
    s.start_app(app)
    path, window, offset = s.wait_for_editor(skip=LOGO_AREA)
    background = count_pixels(window, LOGO_AREA, BACKGROUND, 0, *offset)
    check(background == LOGO_AREA[2] * LOGO_AREA[3],
          "the logo square shows more than the background (%d of %d pixels are background)"
          % (background, LOGO_AREA[2] * LOGO_AREA[3]))
    s.check_readout_at_rest(window, offset)
    s.close_app(window)
    s.check_settings_written()


def scenario_jack(s):
    rate, period, clicks = 44100, 1024, 4
    s.make_reference()
    s.start_jack(rate, period)

    # The probe must be up before the app looks for JACK clients to connect to.
    def probe_ready():
        probe = s.spawn("probe", [s.args.probe, "clicks", "zelbrin-probe", "Zelbrin", str(clicks), str(START_TIMEOUT)],
                        stdout=subprocess.PIPE)
        line = probe.stdout.readline().decode().strip()
        if line == "ready":
            return probe
        probe.wait()
        return None

    probe = poll(probe_ready, 60, interval=0.5)
    check(probe, "the JACK server did not come up")

    s.write_settings(jack_settings("zelbrin-probe"))
    s.start_app()
    _, window, offset = s.wait_for_editor()
    check(offset[1] < 26 + 20, "the muted-input notice shows although the input is not muted")

    try:
        output, _ = probe.communicate(timeout=START_TIMEOUT + 60)
    except subprocess.TimeoutExpired:
        raise Failure("the probe did not finish")
    output = output.decode()
    log(output.strip())
    check(probe.returncode == 0, "the probe did not get its clicks back")
    check("wired" in output.split(), "the app did not connect its ports to the probe")

    fields = dict(line.split(None, 1) for line in output.splitlines() if line.startswith(("rate", "period")))
    check(int(fields["rate"]) == rate and int(fields["period"]) == period, "the server runs at another rate")

    # At rest the wet path is the input delayed by the shifter's resting
    # delay at the server's rate. The probe both feeds the app and listens to
    # it, a loop in JACK's graph that JACK closes with one period of delay.
    resting_delay = read_facts(s.args.facts, rate)["shifter"][str(rate)]["restingDelay"]
    expected = int(resting_delay) + period
    for line in output.splitlines():
        if line.startswith("click"):
            _, channel, _, _, delay, _, peak, _, residual = line.split()
            wanted = 0.5 if channel == "1" else -0.25
            check(int(delay) == expected, "channel %s came back after %s frames, not %d" % (channel, delay, expected))
            check(abs(float(peak) - wanted) < 1e-5, "channel %s came back at %s, not %g" % (channel, peak, wanted))
            check(float(residual) < 1e-3, "channel %s carries more than the delayed click" % channel)

    window = s.screenshot()[1]
    s.check_readout_at_rest(window, offset)

    # Turning BEND up with the mouse shifts the running audio: the readout,
    # fed by the audio thread, turns red. The app processes only while its
    # ports are wired, and the probe has gone: wire them to the server's own.
    for source, destination in (("system:capture_1", "Zelbrin:in_1"), ("Zelbrin:out_1", "system:playback_1")):
        subprocess.run(["jack_connect", source, destination], env=s.env(), check=True, timeout=60,
                       capture_output=True)
    x, y = offset[0] + 24 + 53, offset[1] + 125 + 60
    s.app.drag((x, y), (x, y - 80), steps=10)

    def readout_red():
        shot = s.screenshot()[1]
        return count_pixels(shot, READOUT_AREA, ACCENT, 40, *offset) > 100 and shot
    window = poll(readout_red, START_TIMEOUT, interval=0.5)
    check(window, "turning BEND up did not show a shift in the readout")

    # Options > "Reset to default state" throws the editor and the processor
    # away while audio runs and builds both anew: the window shows the
    # editor at its defaults again, with no shift.
    s.app.choose_option(App.RESET, timeout=START_TIMEOUT)
    _, window, offset = s.wait_for_editor()
    s.check_readout_at_rest(window, offset)

    s.close_app(window)
    text = s.check_settings_written()
    check('deviceType="JACK"' in text, "the app did not keep its JACK set-up")


# Pitch-wheel messages sent to the app's JACK MIDI port, in this order: the
# bytes and the Bend they set.
JACK_WHEEL_MOVES = [
    ("E07F7F", 1.0),
    ("E00000", -1.0),
]


def scenario_jack_midi(s):
    # A JACK MIDI client (the probe) plays a sine through the app and moves
    # its pitch wheel through the app's JACK MIDI port: the BEND knob and the
    # readout follow, and so does the pitch of what comes out, by the shift
    # the wheel asks for (Range at its default, 2 semitones).
    rate, period, sine = 48000, 1024, 440.0
    before, after = 1.0, 2.0
    s.make_reference()
    s.start_jack(rate, period)
    s.wait_for_jack()

    s.write_settings(jack_settings("system"))
    s.start_app()
    _, window, offset = s.wait_for_editor()
    port = "Zelbrin MIDI:midi_in"
    check(poll(lambda: port in s.jack_ports(), START_TIMEOUT, interval=0.5),
          "the app has no JACK MIDI port %r (it has %s)" % (port, s.jack_ports()))

    facts = read_facts(s.args.facts, rate)
    window_length = facts["shifter"][str(rate)]["windowLength"]
    semitone_range = next(p["default"] for p in facts["parameters"] if p["id"] == "range")
    shift = 0.0

    for message, bend in JACK_WHEEL_MOVES:
        recording = os.path.join(s.work, "wheel-%s.wav" % message)
        probe = subprocess.run([s.args.probe, "wheel", "Zelbrin", recording, "--freq", str(sine), "--midi", message,
                                "--before", str(before), "--after", str(after), "--timeout", str(START_TIMEOUT),
                                "--audio-in", "Zelbrin:in_1,Zelbrin:in_2", "--audio-out", "Zelbrin:out_1",
                                "--midi-in", port],
                               env=s.env(), capture_output=True, text=True, timeout=START_TIMEOUT + 60)
        log(probe.stdout.strip())
        check(probe.returncode == 0, "the probe failed: %s" % probe.stderr.strip())

        # The knob and its value box at the new Bend; the readout, fed by the
        # audio thread, shows a shift.
        expected = s.headless_editor("bend%+g" % bend, "bend=%g" % bend, shift=bend * semitone_range)
        _, window, offset = wait_for_drawing(s.app, s.work, expected, 0.995, "headless drawing at Bend %+g" % bend,
                                             skip=READOUT_AREA)
        red = count_pixels(window, READOUT_AREA, ACCENT, 40, *offset)
        check(red > 100, "the readout shows no shift after the wheel message (%d red pixels)" % red)

        # The sine before the message at the shift it had, after it (and the
        # shifter's delay) at the new one, within the grain rate.
        samples = read_samples(recording)
        sent = [line.split()[3] for line in probe.stdout.splitlines() if line.startswith("message at frame")]
        check(sent, "the probe did not say when it sent the message")
        message_at = int(sent[0])
        new_shift = bend * semitone_range
        for what, start, semitones in (("before", message_at - rate // 2 - rate // 20, shift),
                                       ("after", message_at + rate, new_shift)):
            ratio = 2.0 ** (semitones / 12.0)
            measured = strongest_frequency(samples[start:start + rate // 2], rate)
            wanted = sine * ratio
            tolerance = max(1.0, abs(1.0 - ratio) * rate / window_length)
            log("wheel %s, %s: %.2f Hz (%.2f Hz wanted for %+g semitones)" % (message, what, measured, wanted,
                                                                                semitones))
            check(abs(measured - wanted) <= tolerance, "%s the wheel message %s the output's pitch is %.2f Hz, not "
                  "%.2f Hz (within %.2f Hz)" % (what, message, measured, wanted, tolerance))
        shift = new_shift

    s.close_app(s.screenshot()[1])


# The settings dialog's colours: its background, and the outline of its list
# boxes and drop-down lists.
DIALOG_BACKGROUND = (0x32, 0x3E, 0x44)
BOX_OUTLINE = (0x8E, 0x98, 0x9B)
# The fill of a drop-down list's highlighted item.
MENU_HIGHLIGHT = (0x18, 0x1F, 0x22)
SETTINGS_TITLE = "Audio/MIDI Settings"


def absolute_geometry(env, window):
    """Where a window's own area lies on the screen, inside any frame a
    window manager gave it: x, y, width, height."""
    output = subprocess.run(["xwininfo", "-id", str(window)], env=env, check=True, capture_output=True, text=True,
                            timeout=60).stdout
    values = dict(line.strip().split(":", 1) for line in output.splitlines() if ":" in line)
    return tuple(int(values[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def settings_dialog_layout(screen, dialog):
    """Reads, in a picture of the whole screen, the settings dialog's list
    boxes and drop-down lists along a line down their column: returns their
    (top, bottom) rows, the rows past the dialog's bottom where a box's
    outline shows, and whether the dialog's background fills the dialog
    from the last box down to its bottom edge."""
    x0, y0, width, height = dialog
    # The boxes span the dialog's right part (from 35 % to 95 % of its width).
    column = x0 + int(width * 0.65)
    edges = [y for y in range(y0, y0 + height) if near(screen.pixel(column, y), BOX_OUTLINE, 6)]
    boxes = list(zip(edges[0::2], edges[1::2]))
    below = [y for y in range(y0 + height, screen.height)
             if any(near(screen.pixel(x, y), BOX_OUTLINE, 6) for x in range(x0, x0 + width, 4))]
    last = edges[-1] if edges else y0
    closed = len(edges) % 2 == 0 and all(near(screen.pixel(column, y), DIALOG_BACKGROUND, 6)
                                         for y in range(last + 1, y0 + height))
    return boxes, below, closed


def scenario_settings_window(s):
    # The Audio/MIDI settings dialog holds its whole content, the "Active MIDI
    # inputs" list last, whatever the devices make it show: opened on a
    # set-up with no audio device, grown when JACK is chosen in it, and
    # shortened again by choosing ALSA, with no trace of its old rows left on
    # screen below it, without a window manager and with one. The app has its
    # JACK MIDI port only while JACK is chosen.
    s.make_reference()
    port = "Zelbrin MIDI:midi_in"

    for manager in (None, "openbox"):
        log("--- %s ---" % (manager or "no window manager"))
        s.stop()
        s.app = None
        s.helpers = Helpers(s.work)
        shutil.rmtree(s.home)
        os.makedirs(os.path.dirname(s.settings))
        if manager:
            s.spawn(manager, [manager])

            # The app starts once the window manager runs (it then names
            # itself on the root window), so that it manages the app's
            # windows from the first.
            def managed():
                said = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=s.env(),
                                      capture_output=True, text=True, timeout=60).stdout
                return "window id" in said
            check(poll(managed, START_TIMEOUT, interval=0.5), "%s did not start" % manager)

        # No audio device at all to begin with: ALSA has none here, and JACK
        # has no server yet.
        s.start_app()
        s.wait_for_editor()
        s.app.choose_option(App.AUDIO_SETTINGS, timeout=START_TIMEOUT)
        dialog = wait_until(lambda: s.app.xdotool("search", "--onlyvisible", "--name", "^%s$" % SETTINGS_TITLE,
                                                   check=False).split(), START_TIMEOUT, "the settings dialog")[0]

        def layout(what, wanted):
            """Waits until the dialog shows what is wanted of its boxes,
            all inside it; returns the screen's picture, the dialog's place
            on it and its boxes."""
            found = {}

            def settled():
                geometry = absolute_geometry(s.env(), dialog)
                path = os.path.join(s.work, "screen.png")
                capture_window("root", path, s.env())
                screen = Image(path)
                boxes, below, closed = settings_dialog_layout(screen, geometry)
                found.update(geometry=geometry, screen=screen, boxes=boxes, below=below, closed=closed, path=path)
                return wanted(boxes) and closed and not below

            poll(settled, START_TIMEOUT, interval=1.0)
            log("%s: dialog %dx%d, boxes at %s, outlines below it at %s" % (
                what, found["geometry"][2], found["geometry"][3], found["boxes"], found["below"][:5]))
            check(found["closed"], "%s: the dialog's background does not reach from its last list to its bottom "
                  "edge: the list hangs past the panel (see %s)" % (what, found["path"]))
            check(not found["below"], "%s: a list's outline shows below the dialog, at rows %s (see %s)"
                  % (what, found["below"][:5], found["path"]))
            check(wanted(found["boxes"]), "%s: the dialog shows the boxes %s (see %s)"
                  % (what, found["boxes"], found["path"]))
            # The MIDI input list, the last box, shows two rows at least.
            top, bottom = found["boxes"][-1]
            check(bottom - top >= 2 * 22, "%s: the MIDI input list is %d pixels high" % (what, bottom - top))
            return found

        # The framework reads the X server's events only when more arrive:
        # those it takes in while waiting for the server (as it does when a
        # window closes) wait for the next one. A user's pointer always moves
        # again; the test moves it by a pixel before it looks again, and
        # clicks again a list that did not open.
        def open_list(at):
            """Opens one of the dialog's drop-down lists (at its place in the
            dialog) and returns the list's window."""
            def opened():
                s.app.xdotool("mousemove", "--window", dialog, at[0] + 1, at[1])
                s.app.xdotool("mousemove", "--window", dialog, *at)
                time.sleep(0.2)
                s.app.xdotool("click", 1)
                return poll(lambda: [w for w in s.app.windows() if s.app.window_name(w) == "menu"], 15)

            return wait_until(opened, START_TIMEOUT, "the drop-down list", interval=0)[0]

        def choose(at, item):
            """Chooses an item of one of the dialog's drop-down lists with
            the mouse: the list's place in the dialog, the item's index."""
            menu = open_list(at)
            row = 12 + 24 * item

            def taken():
                # The list highlights the item once it has seen the pointer
                # move onto it (so the pointer comes from a few pixels off),
                # and only then is it clicked. On a busy machine a click can
                # still go untaken, and the list stays open: it is then
                # clicked again, never once the list has closed.
                for y in (row + 5, row):
                    if not s.app.shows(menu):
                        return True
                    s.app.xdotool("mousemove", "--window", menu, 100, y, check=False)
                    time.sleep(0.2)
                try:
                    picture = Image(capture_window(menu, os.path.join(s.work, "menu.png"), s.env(), deadline=60))
                except subprocess.CalledProcessError:
                    picture = None
                if not s.app.shows(menu):
                    return True
                if picture is None or not near(picture.pixel(6, row), MENU_HIGHLIGHT, 6):
                    return False
                s.app.xdotool("click", 1)
                return poll(lambda: not s.app.shows(menu), 10)

            wait_until(taken, START_TIMEOUT, "the drop-down list to take the choice")

        # The device types, in the order ALSA, JACK; below them, once JACK
        # is chosen, its outputs, the server's own first.
        device_type, output = (320, 63), (300, 105)

        # The device type list, and the MIDI inputs list.
        first = layout("no audio device", lambda boxes: len(boxes) == 2)

        s.start_jack(48000, 1024)
        s.wait_for_jack()
        choose(device_type, 1)
        layout("JACK chosen", lambda boxes: len(boxes) == 4)
        choose(output, 0)
        # With a device open, its channels, rate and block size show too.
        grown = layout("JACK playing", lambda boxes: len(boxes) >= 6)
        check(grown["geometry"][3] > first["geometry"][3], "the dialog did not grow with its content")
        check(poll(lambda: port in s.jack_ports(), START_TIMEOUT, interval=0.5),
              "the app has no JACK MIDI port once it plays through JACK")
        shutil.copy(grown["path"], os.path.join(s.work, "settings-jack-%s.png" % (manager or "bare")))

        choose(device_type, 0)
        shortened = layout("back on ALSA", lambda boxes: len(boxes) == 4)
        check(shortened["geometry"][3] == grown["geometry"][3], "the dialog changed its height from %d to %d"
              % (grown["geometry"][3], shortened["geometry"][3]))
        check(poll(lambda: port not in s.jack_ports(), START_TIMEOUT, interval=0.5),
              "the app kept its JACK MIDI port on ALSA")
        shutil.copy(shortened["path"], os.path.join(s.work, "settings-alsa-%s.png" % (manager or "bare")))

        # Escape closes the dialog; keys reach it once it has the focus.
        def closed():
            s.app.xdotool("windowfocus", "--sync", dialog, check=False)
            s.app.key("Escape")
            return poll(lambda: not s.app.shows(dialog), 5)

        wait_until(closed, START_TIMEOUT, "the settings dialog to close", interval=0)

        # The window is active again once its title bar is drawn so. A window
        # manager may move the focus as the dialog goes, after it was given
        # to the window: it is given again until it stays, and the pointer
        # moves over the window.
        def active():
            shot = s.screenshot()[1]
            if close_button(shot):
                return shot
            s.app.xdotool("windowfocus", s.app.window, check=False)
            for x in (300, 301):
                s.app.xdotool("mousemove", "--window", s.app.window, x, 12)
            return None

        s.close_app(wait_until(active, START_TIMEOUT, "the window to become active again after the dialog",
                               interval=0.5))


SCENARIOS = {
    "window": scenario_window,
    "malformed-settings": scenario_malformed_settings,
    "damaged-settings": scenario_damaged_settings,
    "foreign-settings": scenario_foreign_settings,
    "no-audio-device": scenario_no_audio_device,
    "no-display": scenario_no_display,
    "no-jack-server": scenario_no_jack_server,
    "corrupt-logo": scenario_corrupt_logo,
    "jack": scenario_jack,
    "jack-midi": scenario_jack_midi,
    "settings-window": scenario_settings_window,
}


def main():
    return scenario_main(SCENARIOS, ("--app", "--snapshot", "--probe", "--facts", "--tool", "--logo", "--work"),
                         Scenario)


if __name__ == "__main__":
    sys.exit(main())
