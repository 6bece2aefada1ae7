#!/usr/bin/env python3
"""Zelbrin in Ardour: one session per plug-in format, built and exported by
Ardour's headless tools (ardour7-lua, ardour7-export) from the build tree.

The session has four mono tracks playing the same region (a 440 Hz sine,
then silence and a click), each through its own Zelbrin, each on a master
channel of its own, so one export holds all four:

  shift    Range 12, Bend 1: the strongest line of the export sits an octave up
  aligned  Bend 0, Mix 50, "Align with other tracks" on (set in the saved
           state, as the editor's menu would): after Ardour's delay
           compensation the track equals its input, click for click
  live     the same with the mode off (the default): no latency is reported,
           so the wet half comes the shifter's resting delay late
  wheel    Range 12, Bend 0, the pitch wheel held at the top by a MIDI track
           routed into the plug-in: an octave up again

The session is exported, re-opened in a new process (which reports what
Ardour shows of each plug-in and saves again) and exported again: the second
export must sound as the first, and the controls must show the restored
values.

  ardour_session_test.py FORMAT --lv2 BUNDLE --lv2-uri URI --vst3 BUNDLE --facts F --work DIR

Ardour 7.3's export tool sometimes crashes or hangs on its own; such a run is
retried, and only a failure that repeats fails the test.
"""

import argparse
import base64
import cmath
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "app"))

from app_under_xvfb import Failure, VirtualDisplay, check, log, read_facts  # noqa: E402


RATE = 48000

# The analysis of an export's strongest lines: after the wet delay and the
# first glide, decimated 8:1 (the lines lie below 2 kHz), 2.7 s of it.
SKIP = 12000
DECIMATION = 8
ANALYSED = 16384


def fft(values):
    """Iterative radix-2 transform of a power-of-two-long list of complex numbers."""
    n = len(values)
    out = list(values)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            out[i], out[j] = out[j], out[i]
    size = 2
    while size <= n:
        step = cmath.exp(-2j * math.pi / size)
        half = size // 2
        twiddles = [step ** k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                a = out[start + k]
                b = out[start + k + half] * twiddles[k]
                out[start + k] = a + b
                out[start + k + half] = a - b
        size *= 2
    return out


def strongest_lines(samples):
    """The frequencies and levels (dB) of the two strongest spectral peaks."""
    rate = RATE / DECIMATION
    frames = samples[SKIP:SKIP + ANALYSED * DECIMATION]
    if len(frames) < ANALYSED * DECIMATION:
        raise SystemExit("the rendering is too short to analyse")
    decimated = [sum(frames[i:i + DECIMATION]) / DECIMATION for i in range(0, len(frames), DECIMATION)]
    window = [0.5 - 0.5 * math.cos(2 * math.pi * n / ANALYSED) for n in range(ANALYSED)]
    windowed = [s * w for s, w in zip(decimated, window)]
    magnitudes = [abs(v) for v in fft(windowed)[:ANALYSED // 2]]

    lowest = int(20.0 * ANALYSED / rate)
    peaks = sorted((b for b in range(max(lowest, 1), len(magnitudes) - 1)
                    if magnitudes[b - 1] < magnitudes[b] >= magnitudes[b + 1]),
                   key=lambda b: magnitudes[b], reverse=True)[:2]

    def level(frequency):
        rotation = cmath.exp(-2j * math.pi * frequency / rate)
        phase, total = 1.0 + 0j, 0j
        for value in windowed:
            total += value * phase
            phase *= rotation
        return abs(total)

    def refine(bin_index):
        # Golden-section search for the exact top of the peak between its neighbours.
        low, high = (bin_index - 1) * rate / ANALYSED, (bin_index + 1) * rate / ANALYSED
        ratio = (math.sqrt(5) - 1) / 2
        a, b = high - ratio * (high - low), low + ratio * (high - low)
        level_a, level_b = level(a), level(b)
        while high - low > 1e-4:
            if level_a < level_b:
                low, a, level_a = a, b, level_b
                b = low + ratio * (high - low)
                level_b = level(b)
            else:
                high, b, level_b = b, a, level_a
                a = high - ratio * (high - low)
                level_a = level(a)
        top = (low + high) / 2
        return top, 20 * math.log10(level(top))

    return [refine(b) for b in peaks]


SESSION = "zelbrin"

# The region: a moment of silence (Ardour fades every region in), the analysed
# sine, then silence long enough for the wet tail to end, then one click, and
# room after it for the click's delayed copy.
SINE_START = 960
SINE_END = 144000
CLICK_AT = 152000
LENGTH = 168000
LEVEL = 0.5

TRACKS = [("shift", {"range": 12, "bend": 1}),
          ("aligned", {"bend": 0, "mix": 50}),
          ("live", {"bend": 0, "mix": 50}),
          ("wheel", {"range": 12, "bend": 0})]
ALIGNED = {"aligned"}
WHEELS = {"wheel"}

# Ardour 7.3's export and session tools crash or hang now and then.
ATTEMPTS = 4
TOOL_TIMEOUT = 120


def input_signal():
    return [LEVEL * math.sin(2 * math.pi * 440.0 * n / RATE) if SINE_START <= n < SINE_END else
            (LEVEL if n == CLICK_AT else 0.0) for n in range(LENGTH)]


# --- files ---------------------------------------------------------------------------------------------------------

def wav_chunks(data):
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file")
    position = 12
    while position + 8 <= len(data):
        name, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        yield name, position + 8, size
        position += 8 + size + (size & 1)


def wav_float_layout(data):
    """The channel count and where the samples lie in a 32-bit float WAV."""
    channels = start = size = None
    for name, offset, length in wav_chunks(data):
        if name == b"fmt ":
            tag, channels = struct.unpack_from("<HH", data, offset)
            bits = struct.unpack_from("<H", data, offset + 14)[0]
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", data, offset + 24)[0]
            check(tag == 3 and bits == 32, f"not 32-bit float samples (format {tag}, {bits} bits)")
        elif name == b"data":
            start, size = offset, length
    check(channels is not None and start is not None, "a WAV file without format or data")
    return channels, start, size


def read_float_wav(path):
    """The channels of a 32-bit float WAV, as lists."""
    with open(path, "rb") as f:
        data = f.read()
    channels, start, size = wav_float_layout(data)
    frames = size // (4 * channels)
    values = struct.unpack_from("<%df" % (frames * channels), data, start)
    return [list(values[c::channels]) for c in range(channels)]


def fill_source(path, samples):
    """Writes the samples over the silent source Ardour wrote, in its own format and length."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    channels, start, size = wav_float_layout(data)
    check(channels == 1 and size == 4 * len(samples),
          f"Ardour's source has {channels} channels and {size} bytes, not {len(samples)} mono samples")
    struct.pack_into("<%df" % len(samples), data, start, *samples)
    with open(path, "wb") as f:
        f.write(data)


def write_wheel(path):
    """A standard MIDI file in place of the empty one Ardour wrote (keeping
    its resolution): the pitch wheel at the top, sent again every tenth of a
    second (at Ardour's default 120 bpm) for the length of the region."""
    with open(path, "rb") as f:
        header = f.read(14)
    check(header[:4] == b"MThd", f"{path} is not a MIDI file")
    ticks = struct.unpack_from(">H", header, 12)[0] * 2 // 10
    delta = bytes([0x80 | (ticks >> 14 & 0x7F), 0x80 | (ticks >> 7 & 0x7F), ticks & 0x7F])
    events = b"".join((b"\x00" if i == 0 else delta) + b"\xE0\x7F\x7F" for i in range(10 * LENGTH // RATE + 1))
    events += b"\x00\xFF\x2F\x00"
    with open(path, "wb") as f:
        f.write(header[:8] + struct.pack(">HHH", 0, 1, struct.unpack_from(">H", header, 12)[0]))
        f.write(b"MTrk" + struct.pack(">I", len(events)) + events)


def add_session_range(session_file):
    """The session range, from 0 to the region's end: the part an export covers.
    ardour7-lua has no call for it; this is the entry Ardour writes itself."""
    with open(session_file, encoding="utf-8") as f:
        text = f.read()
    length = re.search(r'<Playlist [^>]*>\s*<Region [^>]* length="(a\d+)@a0"', text).group(1)
    counter = int(re.search(r'id-counter="(\d+)"', text).group(1))
    location = (f'<Locations>\n    <Location id="{counter}" name="session" start="a0" end="{length}" '
                f'flags="IsSessionRange" locked="0" timestamp="{int(time.time())}" cue="0"/>\n  </Locations>')
    check("<Locations/>" in text, "the new session already has locations")
    # The MIDI sources were empty when saved; Ardour would not read them.
    text = re.sub(r'(<Source name="[^"]*\.mid"[^>]*flags="[^"]*),Empty"', r'\1"', text)
    text = text.replace("<Locations/>", location, 1)
    text = text.replace(f'id-counter="{counter}"', f'id-counter="{counter + 1}"', 1)
    with open(session_file, "w", encoding="utf-8") as f:
        f.write(text)


# --- the state blob, inside the two formats' containers -------------------------------------------------------------

MAGIC = b"VC2!"
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    """The framework's text form of a memory block: the size, a dot, then six
    bits a character, least significant bit first."""
    size, _, body = text.partition(".")
    size = int(size)
    bits = 0
    for i, c in enumerate(body):
        bits |= JUCE_BASE64.index(c) << (6 * i)
    return bits.to_bytes((6 * len(body) + 7) // 8, "little")[:size]


def juce_base64_encode(data):
    bits = int.from_bytes(data, "little")
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range((8 * len(data) + 5) // 6))


def with_align_mode(blob):
    """The state blob with alignWithTracks="1" on its root element, its length
    field counting the longer text."""
    at = blob.index(MAGIC)
    length = struct.unpack_from("<i", blob, at + 4)[0]
    text = blob[at + 8:at + 8 + length]
    root = re.search(rb"<(?!\?)[A-Za-z_][\w.-]*", text)
    check(root is not None, "no root element in the state")
    check(b"alignWithTracks" not in text, "the state already names the align mode")
    edited = text[:root.end()] + b' alignWithTracks="1"' + text[root.end():]
    return blob[:at + 4] + struct.pack("<i", len(edited)) + edited + blob[at + 8 + length:]


def align_lv2_state(state_file):
    with open(state_file, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r'(:StateString>\s*")(\d+\.[^"]*)"', text)
    check(match is not None, f"no state string in {state_file}")
    blob = juce_base64_decode(match.group(2))
    text = text[:match.start(2)] + juce_base64_encode(with_align_mode(blob)) + text[match.end(2):]
    with open(state_file, "w", encoding="utf-8") as f:
        f.write(text)


def align_vst3_chunk(chunk):
    """Ardour keeps a VST3 plug-in's state in a container of its own: "VST3",
    a version, the class ID, the offset of a chunk list; the list ("List", a
    count, then an ID, offset and size per chunk) follows the data. The
    component's data ("Comp") holds the state blob, then the framework's own
    data, which it finds from the end."""
    check(chunk[:4] == b"VST3", "not Ardour's VST3 state container")
    list_at = struct.unpack_from("<q", chunk, 40)[0]
    check(chunk[list_at:list_at + 4] == b"List", "no chunk list where the header says")
    count = struct.unpack_from("<i", chunk, list_at + 4)[0]
    entries = [struct.unpack_from("<4sqq", chunk, list_at + 8 + 20 * i) for i in range(count)]
    component = [e for e in entries if e[0] == b"Comp"]
    check(len(component) == 1, "no component state in the container")
    _, start, size = component[0]
    data = with_align_mode(chunk[start:start + size])
    grown = len(data) - size
    rebuilt = chunk[:start] + data + chunk[start + size:list_at]
    header = b"List" + struct.pack("<i", count)
    for name, offset, length in entries:
        header += struct.pack("<4sqq", name, offset + grown if offset > start else offset,
                              length + grown if name == b"Comp" else length)
    rebuilt = rebuilt[:40] + struct.pack("<q", list_at + grown) + rebuilt[48:]
    return rebuilt + header + chunk[list_at + 8 + 20 * count:]


def set_align_mode(folder, tracks):
    """Switches the mode on for the named tracks' plug-ins, in the saved session."""
    session_file = os.path.join(folder, SESSION + ".ardour")
    with open(session_file, encoding="utf-8") as f:
        text = f.read()
    for track in tracks:
        route = re.search(r'<Route [^>]*name="%s".*?</Route>' % re.escape(track), text, re.S)
        check(route is not None, f"no route {track} in the session")
        body = route.group(0)
        lv2 = re.search(r'<lv2 [^>]*state-dir="([^"]+)"', body)
        vst3 = re.search(r"<chunk>([^<]*)</chunk>", body)
        processor = re.search(r'<Processor id="(\d+)" name="Zelbrin"', body)
        check(processor is not None, f"no Zelbrin on {track}")
        if lv2:
            align_lv2_state(os.path.join(folder, "plugins", processor.group(1), lv2.group(1), "state.ttl"))
        else:
            check(vst3 is not None, f"no state of Zelbrin on {track}")
            chunk = base64.b64encode(align_vst3_chunk(base64.b64decode(vst3.group(1)))).decode()
            body = body[:vst3.start(1)] + chunk + body[vst3.end(1):]
            text = text[:route.start()] + body + text[route.end():]
    with open(session_file, "w", encoding="utf-8") as f:
        f.write(text)


# --- Ardour -----------------------------------------------------------------------------------------------------------

class Ardour:
    def __init__(self, args, work, display):
        self.args = args
        self.work = work
        self.home = os.path.join(work, "home")
        self.folder = os.path.join(work, "session")
        self.runs = 0
        os.makedirs(self.home)
        self.env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "ARDOUR_CONFIG_PATH"):
            self.env.pop(name, None)
        # The framework's message thread opens the display even without an
        # editor; it gets one of the test's own.
        self.env.update(HOME=self.home, DISPLAY=display.name, LV2_PATH=os.path.dirname(args.lv2), JACK_NO_START_SERVER="1")

    def tool(self, name, command, check_output=None, env=None, before=None, script=False):
        """Runs an Ardour tool, again when it crashes or hangs (after calling
        before(), if given); returns its output. A session script's own
        errors (and Lua's) fail at once: they are no accident of Ardour's."""
        for attempt in range(1, ATTEMPTS + 1):
            if before:
                before()
            self.runs += 1
            log_path = os.path.join(self.work, f"{self.runs:02d}-{name}.log")
            started = time.monotonic()
            try:
                with open(log_path, "w") as out:
                    result = subprocess.run(command, env=env or self.env, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, timeout=TOOL_TIMEOUT)
                code = result.returncode
            except subprocess.TimeoutExpired:
                code = "a hang"
            with open(log_path, errors="replace") as f:
                output = f.read()
            problem = None
            errors = [line for line in output.splitlines() if line.startswith(("error\t", "Error: "))]
            if script and errors:
                raise Failure(f"{name}: {errors[0]}")
            if code != 0:
                problem = f"exit with {code}"
            elif check_output and not check_output(output):
                problem = "no result"
            log(f"{name} (attempt {attempt}): {problem or 'done'} in {time.monotonic() - started:.1f} s")
            if problem is None:
                return output
            if attempt == ATTEMPTS:
                raise Failure(f"{name} failed {ATTEMPTS} times, last with {problem}: {output[-3000:]}")

    def lua(self, name, *arguments, ok, before=None):
        command = ["ardour7-lua", os.path.join(HERE, "ardour_session.lua"), *map(str, arguments)]
        output = self.tool(name, command, lambda out: f"report\t{ok}\t" in out, before=before, script=True)
        return [line.split("\t")[1:] for line in output.splitlines() if line.startswith("report\t")]

    def scan_vst3(self):
        folder = os.path.join(self.home, ".vst3")
        os.makedirs(folder)
        bundle = os.path.join(folder, os.path.basename(self.args.vst3.rstrip("/")))
        os.symlink(self.args.vst3, bundle)
        env = dict(self.env, LD_LIBRARY_PATH="/usr/lib/ardour7")
        output = self.tool("vst3-scan", ["/usr/lib/ardour7/ardour-vst3-scanner", "-f", bundle], env=env)
        check("Found Plugin: Zelbrin" in output, f"the VST3 scanner did not find Zelbrin: {output}")

    def create(self, format, plugin, tracks):
        return self.lua("create", "create", self.folder, SESSION, format, plugin, LENGTH, *tracks, ok="created",
                        before=lambda: shutil.rmtree(self.folder, ignore_errors=True))

    def export(self, name):
        path = os.path.join(self.work, name + ".wav")

        def exported(_):
            return os.path.exists(path) and os.path.getsize(path) > 44
        if os.path.exists(path):
            os.remove(path)
        self.tool(name, ["ardour7-export", "-b", "float", "-o", path, self.folder, SESSION], exported)
        return read_float_wav(path)


# --- checks -------------------------------------------------------------------------------------------------------------

def control_name(format, parameter):
    """How the session script names a parameter's control: Ardour names an
    LV2 control after the parameter's ID, a VST3 one after its name."""
    return parameter["id"] if format == "lv2" else parameter["name"].lower()


def track_arguments(format, parameters):
    """Each track's settings, as Ardour's controls take them: LV2 in the
    parameters' own units, VST3 normalised to 0..1."""
    table = {p["id"]: p for p in parameters}
    tracks = []
    for name, values in TRACKS:
        fields = [name]
        for key, value in values.items():
            p = table[key]
            if format == "vst3":
                value = (value - p["minimum"]) / (p["maximum"] - p["minimum"])
            fields.append(f"{control_name(format, p)}={value!r}")
        if name in WHEELS:
            fields.append("wheel")
        tracks.append("|".join(fields))
    return tracks


def check_export(channels, source, latency, grain_rate, when):
    check(len(channels) == len(TRACKS), f"{when}: the export has {len(channels)} channels, not {len(TRACKS)}")
    check(len(channels[0]) >= LENGTH, f"{when}: the export holds {len(channels[0])} samples, not {LENGTH}")
    shift, aligned, live, wheel = (channel[:LENGTH] for channel in channels)

    for name, output in (("shift", shift), ("wheel", wheel)):
        line = strongest_lines(output)[0][0]
        log(f"{when}: {name} track's strongest line {line:.2f} Hz")
        check(abs(line - 880.0) <= grain_rate, f"{when}: the {name} track's strongest line is at {line:.2f} Hz, "
                                               f"not 880 Hz (within the grain rate, {grain_rate:.1f} Hz)")

    def worst(output, expected):
        return max(abs(o - e) for o, e in zip(output, expected))

    def peak(output, start):
        return max(range(start - 4000, start + 4000), key=lambda n: abs(output[n]))

    click = peak(aligned, CLICK_AT)
    error = worst(aligned, source)
    log(f"{when}: aligned track's click at {click} (input {CLICK_AT}), largest difference from the input {error:.2g}")
    check(abs(click - CLICK_AT) <= 2, f"{when}: with the mode on, the click comes out at {click}, not {CLICK_AT}")
    check(error < 1e-3, f"{when}: with the mode on, the track differs from its input by up to {error:.3g}")

    expected = [0.5 * source[n] + 0.5 * (source[n - latency] if n >= latency else 0.0) for n in range(LENGTH)]
    error = worst(live, expected)
    log(f"{when}: live track's largest difference from dry + wet {latency} samples late {error:.2g}")
    check(error < 1e-3, f"{when}: with the mode off, the track is not its dry half plus the wet half {latency} "
                        f"samples late (difference up to {error:.3g})")


def check_controls(reports, format, parameters, latency):
    """What Ardour shows of each plug-in after the session re-opened: the
    latency each reports, its controls (value, integer or not, display
    format with the unit), its presets."""
    for fields in reports:
        log("  " + " | ".join(fields))
    table = {p["id"]: p for p in parameters}
    latencies = {fields[1]: int(fields[2]) for fields in reports if fields[0] == "latency"}
    check(latencies == {name: latency if name in ALIGNED else 0 for name, _ in TRACKS},
          f"the latencies Ardour sees are {latencies}, not {latency} with the mode on and 0 without")

    presets = [fields[2:] for fields in reports if fields[0] == "preset"]
    check(all(label.strip() for _, label in presets), f"a preset without a name: {presets}")

    controls = {}
    for _, track, name, value, _, integer, steps, _, print_format, _ in (f for f in reports if f[0] == "control"):
        controls.setdefault(track, {})[name] = (float(value), integer == "true", int(steps), print_format)
    for name, values in TRACKS:
        shown = controls.get(name, {})
        names = {control_name(format, p): id for id, p in table.items()}
        check(set(names) <= set(shown), f"{name}: Ardour shows the controls {sorted(shown)}, not all of {sorted(names)}")
        for control, id in names.items():
            p = table[id]
            value, integer, steps, print_format = shown[control]
            whole = p["step"] == 1
            if format == "lv2":
                # Ardour shows an LV2 control's value with the unit the
                # plug-in's metadata gives. A VST3 control's text and unit
                # come from the plug-in itself, which Ardour's Lua does not
                # show (the VST3 host tests check the units the plug-in gives).
                check(integer == whole, f"{name}: {id} is {'' if integer else 'not '}an integer control")
                unit = re.sub(r"%[-+ #0-9.]*[a-z]", "", print_format).replace("%%", "%").strip()
                check(unit, f"{name}: {id} shows no unit ({print_format!r})")
            elif whole:
                # A VST3 control with steps: one position per whole number.
                count = int(p["maximum"] - p["minimum"]) + 1
                check(steps == count, f"{name}: {id} has {steps} steps, not {count}")
            restored = values.get(id, p["default"])
            if format == "vst3":
                restored = (restored - p["minimum"]) / (p["maximum"] - p["minimum"])
            if format == "lv2" and value == 0.0 and restored != 0.0:
                # Ardour 7.3 saves its controls of an LV2 plug-in's parameters
                # without values and never reads back the values the plug-in
                # reports, so they show 0 until an editor asks; the sound
                # (checked above) uses the restored state.
                continue
            check(abs(value - restored) < 1e-4, f"{name}: {id} shows {value}, not the restored {restored}")


def run(args):
    facts = read_facts(args.facts, RATE)
    parameters = facts["parameters"]
    window = facts["shifter"][str(RATE)]["windowLength"]
    latency = math.ceil(facts["shifter"][str(RATE)]["restingDelay"])
    grain_rate = RATE / window
    work = os.path.join(args.work, args.format)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    source = input_signal()

    with VirtualDisplay(log_path=os.path.join(work, "xvfb.log")) as display:
        ardour = Ardour(args, work, display)
        if args.format == "vst3":
            ardour.scan_vst3()
            plugin = "Zelbrin"
        else:
            plugin = args.lv2_uri

        reports = ardour.create(args.format, plugin, track_arguments(args.format, parameters))
        source_path = [fields[1] for fields in reports if fields[0] == "source"][0]
        fill_source(source_path, source)
        for fields in reports:
            if fields[0] == "midi-source":
                write_wheel(fields[1])
        add_session_range(os.path.join(ardour.folder, SESSION + ".ardour"))
        set_align_mode(ardour.folder, ALIGNED)

        first = ardour.export("export-1")
        check_export(first, source, latency, grain_rate, "first export")

        reports = ardour.lua("inspect", "inspect", ardour.folder, SESSION, ok="inspected")
        check_controls(reports, args.format, parameters, latency)

        second = ardour.export("export-2")
        check_export(second, source, latency, grain_rate, "export after re-opening")
        check_same(first, second)


def check_same(first, second):
    """The export after re-opening sounds as the first. Where the pitch moves,
    the grains start wherever the shifter's phase stood when the export began
    (the engine runs the plug-ins for a while before), so those tracks are
    compared by their strongest line and level; the others sample for sample."""
    for (name, values), a, b in zip(TRACKS, first, second):
        a, b = a[:LENGTH], b[:LENGTH]
        if values["bend"] == 0 and name not in WHEELS:
            difference = max(abs(x - y) for x, y in zip(a, b))
            log(f"{name}: largest difference between the exports {difference:.2g}")
            check(difference < 1e-6, f"{name}: the export after re-opening differs by up to {difference:.3g}")
        else:
            lines = [strongest_lines(x)[0] for x in (a, b)]
            levels = [math.sqrt(sum(v * v for v in x[SINE_START + RATE // 4:SINE_END]) / len(x)) for x in (a, b)]
            log(f"{name}: strongest lines {lines[0][0]:.2f} and {lines[1][0]:.2f} Hz, levels {levels[0]:.4f} and "
                f"{levels[1]:.4f}")
            check(abs(lines[0][0] - lines[1][0]) < 0.5 and abs(levels[0] / levels[1] - 1) < 0.01,
                  f"{name}: the export after re-opening sounds different (lines {lines}, levels {levels})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("format", choices=["lv2", "vst3"])
    parser.add_argument("--lv2", required=True, help="the LV2 bundle")
    parser.add_argument("--lv2-uri", required=True)
    parser.add_argument("--vst3", required=True, help="the VST3 bundle")
    parser.add_argument("--facts", required=True, help="the ZelbrinFacts program")
    parser.add_argument("--work", required=True, help="a scratch folder")
    args = parser.parse_args()
    for name in ("lv2", "vst3", "facts", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    started = time.monotonic()
    try:
        run(args)
    except (Failure, TimeoutError, RuntimeError) as e:
        print(f"FAILED: {e}", flush=True)
        return 1
    log(f"passed in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
