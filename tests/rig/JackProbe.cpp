// A small JACK client the end-to-end tests use to play known signals into
// another client and record what comes back. It has two modes.
//
//   ZelbrinJackProbe clicks <probe-name> <target-client> <clicks> <timeout-seconds>
//
// Measures the audio path through the target. The probe registers two outputs
// ("out_1", "out_2") and two inputs ("in_1", "in_2") and leaves the wiring to
// the target, which finds the probe among JACK's devices and connects its own
// ports to it. Once out_N -> <target>:in_N and <target>:out_N -> in_N are all
// wired, the probe plays one click per channel every `spacing` frames (0.5 on
// channel 1, -0.25 on channel 2) and records both inputs against the server's
// frame clock. The target may start processing a moment after it has wired
// its ports, so clicks are measured from the first one that comes back. A
// stretch in which the server reported an xrun (a client missed its cycle,
// which delays everything downstream by a period) is skipped, and for each of
// the next `clicks` clean stretches the probe prints where the strongest
// sample came back and how much else arrived in that stretch.
// Output lines: "rate R", "period P", "click C K delay D peak V residual E"
// (channel C, click K, delay D frames); exit code 0 when all clicks came back.
//
//   ZelbrinJackProbe wheel <target-client> <out.wav> [--freq HZ] [--midi HEX] [--before S] [--after S]
//                    [--timeout S] [--audio-in PORT,...] [--audio-out PORT] [--midi-in PORT]
//
// Hears a plug-in react to a MIDI message inside a JACK host. The probe
// ("zelbrin-probe") waits for the target's ports (audio inputs audio_in_*,
// audio output audio_out_1, MIDI or atom input "in", as jalv names them; or
// the full port names given), wires itself to them, plays a sine and sends
// one message part-way through the recording. The file holds the first
// output channel, BEFORE seconds before the message and AFTER seconds after
// it; the message is sent at frame round(BEFORE × rate) of the file, give or
// take a period.
//
//   ZelbrinJackProbe soak <probe-name> <target-client> [--jalv CLIENT] [--wheel-rate HZ]
//
// A long take, as a performer plays. The probe plays two sines into the
// target, which wires itself to the probe as in the clicks mode, and listens
// to what comes back. With --jalv, a second client ("<probe-name>-wheel") wires
// itself to a plug-in under jalv (audio_in_*, audio_out_*, MIDI input "in"),
// plays the same into it and moves its pitch wheel all the time, WHEEL-RATE
// messages a second (50 by default) on every channel in turn, sweeping up and
// down with a jump now and then. It prints "ready" once its ports exist,
// "wired" once every connection is made, and then, for each second of the
// server's clock, "second N" followed by "<stream> frames F peak P rms R
// nonfinite K" for the target ("app") and jalv ("jalv"), and "xruns X wheel W
// load L" (counts so far, the server's DSP load in percent). It runs until its
// standard input closes or the server goes away (exit code 1).

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

int fail (const std::string& why)
{
    std::fprintf (stderr, "ZelbrinJackProbe: %s\n", why.c_str());
    return 1;
}

Clock::time_point secondsFromNow (double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
}

// Polls until the condition holds; false once the deadline has passed.
template <typename Condition>
bool waitUntil (Clock::time_point deadline, Condition&& condition)
{
    while (! condition())
    {
        if (Clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}

// The probe's connection to the server, closed (which also stops its
// callbacks) when it goes out of scope: declare it after the state the
// callbacks use.
class Client
{
public:
    Client() = default;
    Client (const Client&) = delete;
    Client& operator= (const Client&) = delete;

    ~Client() { close(); }

    // Tries at least once and, while the server may still be starting, again
    // until the deadline.
    bool open (const std::string& name, Clock::time_point deadline)
    {
        for (;;)
        {
            jack_status_t status {};
            handle = jack_client_open (name.c_str(), JackNoStartServer, &status);

            if (handle != nullptr)
                return true;

            if (Clock::now() >= deadline)
            {
                std::fprintf (stderr, "no JACK server to connect to (status 0x%x)\n", (unsigned) status);
                return false;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
    }

    jack_port_t* registerPort (const std::string& name, const char* type, unsigned long flags)
    {
        return jack_port_register (handle, name.c_str(), type, flags, 0);
    }

    bool activate (JackProcessCallback process, void* arg, JackXRunCallback xrun = nullptr)
    {
        jack_set_process_callback (handle, process, arg);

        if (xrun != nullptr)
            jack_set_xrun_callback (handle, xrun, arg);

        return jack_activate (handle) == 0;
    }

    bool hasPort (const std::string& name) const { return jack_port_by_name (handle, name.c_str()) != nullptr; }

    // A connection that already exists counts as made, so a partly wired
    // set can be tried again.
    bool connect (const std::string& source, const std::string& destination)
    {
        const auto result = jack_connect (handle, source.c_str(), destination.c_str());
        return result == 0 || result == EEXIST;
    }

    void close()
    {
        if (handle != nullptr)
            jack_client_close (handle);

        handle = nullptr;
    }

    jack_client_t* get() const { return handle; }
    jack_nframes_t sampleRate() const { return jack_get_sample_rate (handle); }
    jack_nframes_t period() const { return jack_get_buffer_size (handle); }

private:
    jack_client_t* handle = nullptr;
};

// A fixed-length multichannel take, filled by the audio thread. The main
// thread may read every frame below framesRecorded().
class Recording
{
public:
    Recording (size_t channels, size_t frames)
        : numChannels (channels)
        , samples (channels * frames, 0.0f)
    {
    }

    size_t length() const { return samples.size() / numChannels; }
    float sample (size_t frame, size_t channel) const { return samples[frame * numChannels + channel]; }

    size_t framesRecorded() const { return recorded.load (std::memory_order_acquire); }
    bool isFull() const { return framesRecorded() == length(); }

    // Audio thread: stores a block of input buffers from `firstFrame` on,
    // dropping what falls past the end.
    void record (const float* const* inputs, jack_nframes_t numFrames, size_t firstFrame)
    {
        const auto end = std::min (firstFrame + numFrames, length());

        for (auto frame = firstFrame; frame < end; ++frame)
            for (size_t c = 0; c < numChannels; ++c)
                samples[frame * numChannels + c] = inputs[c][frame - firstFrame];

        if (end > recorded.load (std::memory_order_relaxed))
            recorded.store (end, std::memory_order_release);
    }

    bool writeWav (const std::string& path, double rate) const
    {
        SF_INFO info {};
        info.samplerate = static_cast<int> (rate);
        info.channels = static_cast<int> (numChannels);
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        auto* file = sf_open (path.c_str(), SFM_WRITE, &info);

        if (file == nullptr)
            return false;

        const auto frames = static_cast<sf_count_t> (length());
        const auto written = sf_writef_float (file, samples.data(), frames);
        return sf_close (file) == 0 && written == frames;
    }

private:
    size_t numChannels;
    std::vector<float> samples;
    std::atomic<size_t> recorded { 0 };
};

// Registers outputs out_N and inputs in_N; false when the server refuses one.
template <size_t numChannels>
bool registerPorts (Client& client, std::array<jack_port_t*, numChannels>& outputs, std::array<jack_port_t*, numChannels>& inputs)
{
    for (size_t c = 0; c < numChannels; ++c)
    {
        const auto n = std::to_string (c + 1);
        outputs[c] = client.registerPort ("out_" + n, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        inputs[c] = client.registerPort ("in_" + n, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);

        if (outputs[c] == nullptr || inputs[c] == nullptr)
            return false;
    }

    return true;
}

// True once the target has wired itself to the probe: each probe output to
// the target's in_N and the target's out_N to each probe input.
template <size_t numChannels>
bool isWired (const Client& client, const std::array<jack_port_t*, numChannels>& outputs, const std::array<jack_port_t*, numChannels>& inputs, const std::string& target)
{
    for (size_t c = 0; c < numChannels; ++c)
    {
        const auto n = std::to_string (c + 1);
        const auto targetIn = target + ":in_" + n, targetOut = target + ":out_" + n;

        if (! client.hasPort (targetIn) || ! client.hasPort (targetOut)
            || ! jack_port_connected_to (outputs[c], targetIn.c_str())
            || ! jack_port_connected_to (inputs[c], targetOut.c_str()))
            return false;
    }

    return true;
}

//==============================================================================
namespace clicks
{
    constexpr size_t numChannels = 2;
    constexpr jack_nframes_t spacing = 16384;
    constexpr size_t warmUpClicks = 100;
    constexpr std::array<float, numChannels> clickValue { 0.5f, -0.25f };

    struct State
    {
        explicit State (size_t numClicks)
            : recording (numChannels, numClicks * spacing)
            , xrunsBeforeClick (numClicks + 1, 0)
        {
        }

        jack_client_t* client = nullptr;
        std::array<jack_port_t*, numChannels> outputs {}, inputs {};

        Recording recording;
        std::atomic<bool> armed { false }, done { false };
        std::atomic<int> xruns { 0 };
        std::vector<int> xrunsBeforeClick; // per click, the xrun count when it was played
        jack_nframes_t startFrame = 0;
        bool started = false;
    };

    int process (jack_nframes_t numFrames, void* arg)
    {
        auto& state = *static_cast<State*> (arg);
        const auto cycleStart = jack_last_frame_time (state.client);

        std::array<float*, numChannels> out {};
        std::array<const float*, numChannels> in {};

        for (size_t c = 0; c < numChannels; ++c)
        {
            out[c] = static_cast<float*> (jack_port_get_buffer (state.outputs[c], numFrames));
            in[c] = static_cast<const float*> (jack_port_get_buffer (state.inputs[c], numFrames));
            std::fill (out[c], out[c] + numFrames, 0.0f);
        }

        if (! state.armed.load() || state.done.load())
            return 0;

        if (! state.started)
        {
            state.started = true;
            state.startFrame = cycleStart;
        }

        // Frames are counted on the server's clock, so a missed cycle leaves a
        // gap instead of shifting everything after it.
        const auto firstFrame = static_cast<size_t> (cycleStart - state.startFrame);
        const auto length = state.recording.length();
        state.recording.record (in.data(), numFrames, firstFrame);

        for (jack_nframes_t i = 0; i < numFrames && firstFrame + i < length; ++i)
        {
            const auto frame = firstFrame + i;

            // The last click leaves room for its echo before the recording ends.
            if (frame % spacing == 0 && frame + spacing <= length)
            {
                for (size_t c = 0; c < numChannels; ++c)
                    out[c][i] = clickValue[c];

                state.xrunsBeforeClick[frame / spacing] = state.xruns.load();
            }
        }

        return 0;
    }

    int countXrun (void* arg)
    {
        ++static_cast<State*> (arg)->xruns;
        return 0;
    }

    // Waits for the first click to come back, then for `clicks` clean stretches;
    // returns the stretches to measure, fewer than asked for on a timeout.
    std::vector<size_t> waitForCleanStretches (const State& state, size_t clicks, Clock::time_point deadline)
    {
        const auto& recording = state.recording;

        auto echoed = [&recording] (size_t click)
        {
            for (auto i = click * spacing; i < (click + 1) * spacing; ++i)
                if (recording.sample (i, 0) != 0.0f)
                    return true;

            return false;
        };

        std::optional<size_t> firstEcho;
        std::vector<size_t> measured;

        while (Clock::now() < deadline)
        {
            // A stretch is complete once the next click has been played.
            const auto complete = recording.framesRecorded() / spacing;
            const auto settled = complete > 0 ? complete - 1 : 0;
            measured.clear();

            for (size_t k = 0; ! firstEcho && k < settled; ++k)
                if (echoed (k))
                    firstEcho = k;

            for (auto k = firstEcho.value_or (settled); k < settled && measured.size() < clicks; ++k)
                if (state.xrunsBeforeClick[k] == state.xrunsBeforeClick[k + 1])
                    measured.push_back (k);

            if (measured.size() == clicks || complete >= recording.length() / spacing)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return measured;
    }

    // Prints where each measured click came back; false if one came back silent.
    bool report (const Recording& recording, const std::vector<size_t>& measured)
    {
        auto allBack = true;

        for (size_t c = 0; c < numChannels; ++c)
        {
            for (auto k : measured)
            {
                const auto begin = k * spacing;
                size_t peakAt = begin;
                double residual = 0.0;

                for (auto i = begin; i < begin + spacing; ++i)
                    if (std::abs (recording.sample (i, c)) > std::abs (recording.sample (peakAt, c)))
                        peakAt = i;

                for (auto i = begin; i < begin + spacing; ++i)
                    if (i != peakAt)
                        residual += std::abs (recording.sample (i, c));

                if (recording.sample (peakAt, c) == 0.0f)
                    allBack = false;

                std::printf ("click %zu %zu delay %zu peak %.6f residual %.6f\n",
                             c + 1,
                             k,
                             peakAt - begin,
                             (double) recording.sample (peakAt, c),
                             residual);
            }
        }

        return allBack;
    }

    int run (int argc, char** argv)
    {
        if (argc != 4)
            return fail ("usage: ZelbrinJackProbe clicks <probe-name> <target-client> <clicks> <timeout-seconds>");

        const std::string name = argv[0], target = argv[1];
        const auto clicks = static_cast<size_t> (std::max (1, std::atoi (argv[2])));
        const auto deadline = secondsFromNow (std::atoi (argv[3]));

        State state (clicks + warmUpClicks);
        Client client;

        // The test starts the probe again until a server answers.
        if (! client.open (name, Clock::now()))
            return 1;

        state.client = client.get();

        if (! registerPorts (client, state.outputs, state.inputs))
            return fail ("cannot register ports");

        if (! client.activate (process, &state, countXrun))
            return fail ("cannot activate the probe");

        std::printf ("ready\n");
        std::fflush (stdout);

        if (! waitUntil (deadline, [&]
                         { return isWired (client, state.outputs, state.inputs, target); }))
            return fail (target + " never wired its ports to the probe");

        std::printf ("wired\nrate %u\nperiod %u\n", client.sampleRate(), client.period());
        state.armed = true;

        const auto measured = waitForCleanStretches (state, clicks, deadline);
        state.done = true;
        std::printf ("xruns %d\n", state.xruns.load());

        if (measured.size() < clicks)
        {
            std::fflush (stdout);
            return fail ("the clicks did not come back in time");
        }

        const auto allBack = report (state.recording, measured);
        std::fflush (stdout);
        return allBack ? 0 : 1;
    }
} // namespace clicks

//==============================================================================
namespace wheel
{
    struct State
    {
        State (double seconds, double rate)
            : recording (1, static_cast<size_t> (std::lround (seconds * rate)))
        {
        }

        jack_port_t* sineOut = nullptr;
        jack_port_t* midiOut = nullptr;
        jack_port_t* captureIn = nullptr;

        double phase = 0, phaseStep = 0;
        std::vector<unsigned char> message;
        size_t messageFrame = 0;
        bool messageSent = false;

        Recording recording;
        std::atomic<bool> recordingStarted { false };
    };

    int process (jack_nframes_t frames, void* arg)
    {
        auto& state = *static_cast<State*> (arg);
        auto* sine = static_cast<float*> (jack_port_get_buffer (state.sineOut, frames));
        auto* midi = jack_port_get_buffer (state.midiOut, frames);
        const auto* capture = static_cast<const float*> (jack_port_get_buffer (state.captureIn, frames));

        jack_midi_clear_buffer (midi);

        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            sine[i] = static_cast<float> (0.5 * std::sin (state.phase));
            state.phase = std::fmod (state.phase + state.phaseStep, 2.0 * M_PI);
        }

        if (! state.recordingStarted.load() || state.recording.isFull())
            return 0;

        // The message goes out in the cycle whose first recorded frame reaches
        // its position, so it lands within one period of the nominal frame.
        const auto recorded = state.recording.framesRecorded();

        if (! state.messageSent && recorded >= state.messageFrame)
        {
            jack_midi_event_write (midi, 0, state.message.data(), state.message.size());
            state.messageFrame = recorded;
            state.messageSent = true;
        }

        // Recorded cycle after cycle, so a missed cycle shifts what follows
        // rather than leaving a gap in the sine.
        state.recording.record (&capture, frames, recorded);
        return 0;
    }

    std::vector<unsigned char> parseHex (const std::string& text)
    {
        std::vector<unsigned char> bytes;

        for (size_t i = 0; i + 1 < text.size(); i += 2)
            bytes.push_back (static_cast<unsigned char> (std::strtoul (text.substr (i, 2).c_str(), nullptr, 16)));

        return bytes;
    }

    int run (int argc, char** argv)
    {
        if (argc < 2)
            return fail ("usage: ZelbrinJackProbe wheel <target-client> <out.wav> [--freq HZ] [--midi HEX] [--before S] [--after S] [--timeout S] "
                         "[--audio-in PORT,...] [--audio-out PORT] [--midi-in PORT]");

        const std::string target = argv[0], outputPath = argv[1];
        double frequency = 440, before = 0.6, after = 1.4, timeout = 30;
        std::string hex = "E07F7F";
        // jalv's names, where the target may have one audio input or two.
        std::vector<std::string> audioIns { target + ":audio_in_1" }, optionalAudioIns { target + ":audio_in_2" };
        std::string audioOut = target + ":audio_out_1", midiIn = target + ":in";

        for (int i = 2; i + 1 < argc; i += 2)
        {
            const std::string key = argv[i], value = argv[i + 1];

            if (key == "--freq")
                frequency = std::atof (value.c_str());
            else if (key == "--midi")
                hex = value;
            else if (key == "--before")
                before = std::atof (value.c_str());
            else if (key == "--after")
                after = std::atof (value.c_str());
            else if (key == "--timeout")
                timeout = std::atof (value.c_str());
            else if (key == "--audio-in")
            {
                audioIns.clear();
                optionalAudioIns.clear();

                for (size_t from = 0; from <= value.size();)
                {
                    const auto comma = std::min (value.find (',', from), value.size());
                    audioIns.push_back (value.substr (from, comma - from));
                    from = comma + 1;
                }
            }
            else if (key == "--audio-out")
                audioOut = value;
            else if (key == "--midi-in")
                midiIn = value;
            else
                return fail ("unknown option " + key);
        }

        const auto deadline = secondsFromNow (timeout);

        // Sized once the server's rate is known, but declared first so that
        // the client (and its callbacks) goes before it on every way out.
        std::optional<State> state;
        Client client;

        // The server may still be starting: keep trying until the timeout.
        if (! client.open ("zelbrin-probe", deadline))
            return 1;

        const auto rate = static_cast<double> (client.sampleRate());

        state.emplace (before + after, rate);
        state->phaseStep = 2.0 * M_PI * frequency / rate;
        state->message = parseHex (hex);
        state->messageFrame = static_cast<size_t> (std::lround (before * rate));

        state->sineOut = client.registerPort ("sine", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        state->midiOut = client.registerPort ("midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        state->captureIn = client.registerPort ("capture", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);

        if (state->sineOut == nullptr || state->midiOut == nullptr || state->captureIn == nullptr)
            return fail ("cannot register ports");

        if (! client.activate (process, &*state))
            return fail ("cannot activate the probe");

        auto required = audioIns;
        required.push_back (audioOut);
        required.push_back (midiIn);

        for (const auto& port : required)
            if (! waitUntil (deadline, [&]
                             { return client.hasPort (port); }))
                return fail ("there is no port " + port);

        // The target's ports show a moment before its client is active, and
        // the server refuses connections to an inactive client.
        const auto connectAll = [&]
        {
            auto connected = client.connect (jack_port_name (state->midiOut), midiIn);
            connected = client.connect (audioOut, jack_port_name (state->captureIn)) && connected;

            for (const auto& port : audioIns)
                connected = client.connect (jack_port_name (state->sineOut), port) && connected;

            for (const auto& port : optionalAudioIns)
                if (client.hasPort (port))
                    connected = client.connect (jack_port_name (state->sineOut), port) && connected;

            return connected;
        };

        if (! waitUntil (deadline, connectAll))
            return fail ("cannot connect to " + target);

        // Let the target's delay line fill with the sine before listening.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        state->recordingStarted.store (true);

        if (! waitUntil (deadline, [&]
                         { return state->recording.isFull(); }))
            return fail ("timed out while recording");

        client.close();

        if (! state->recording.writeWav (outputPath, rate))
            return fail ("cannot write " + outputPath);

        std::printf ("message at frame %zu of %zu, %.0f Hz\n", state->messageFrame, state->recording.length(), rate);
        return 0;
    }
} // namespace wheel

//==============================================================================
namespace soak
{
    constexpr size_t numChannels = 2;

    // What one stream held in one second of the server's clock.
    struct Second
    {
        jack_nframes_t index = 0;
        size_t frames = 0, nonFinite = 0;
        float peak = 0;
        double sumOfSquares = 0;
    };

    // Hands records from the audio thread to the main thread without a lock;
    // a record that finds the box full is dropped.
    template <typename Item, size_t capacity>
    class Mailbox
    {
    public:
        void push (const Item& item)
        {
            const auto w = written.load (std::memory_order_relaxed);

            if (w - taken.load (std::memory_order_acquire) == capacity)
                return;

            items[w % capacity] = item;
            written.store (w + 1, std::memory_order_release);
        }

        bool pop (Item& item)
        {
            const auto r = taken.load (std::memory_order_relaxed);

            if (r == written.load (std::memory_order_acquire))
                return false;

            item = items[r % capacity];
            taken.store (r + 1, std::memory_order_release);
            return true;
        }

    private:
        std::array<Item, capacity> items {};
        std::atomic<size_t> written { 0 }, taken { 0 };
    };

    // Audio thread: sums up what comes in, one second at a time.
    class Listener
    {
    public:
        void listen (const std::array<const float*, numChannels>& in, jack_nframes_t numFrames, jack_nframes_t cycleStart, jack_nframes_t rate)
        {
            const auto second = cycleStart / rate;

            if (second != current.index && current.frames > 0)
            {
                seconds.push (current);
                current = {};
            }

            current.index = second;
            current.frames += numFrames;

            for (const auto* channel : in)
            {
                for (jack_nframes_t i = 0; i < numFrames; ++i)
                {
                    const auto v = channel[i];

                    if (! std::isfinite (v))
                    {
                        ++current.nonFinite;
                        continue;
                    }

                    current.peak = std::max (current.peak, std::abs (v));
                    current.sumOfSquares += static_cast<double> (v) * v;
                }
            }
        }

        Mailbox<Second, 256> seconds;

    private:
        Second current;
    };

    // Two sines a performer's input could hold, different on each channel.
    class Signal
    {
    public:
        void play (const std::array<float*, numChannels>& out, jack_nframes_t numFrames, jack_nframes_t rate)
        {
            for (jack_nframes_t i = 0; i < numFrames; ++i, ++frame)
            {
                const auto t = static_cast<double> (frame) / static_cast<double> (rate);

                for (size_t c = 0; c < numChannels; ++c)
                    if (out[c] != nullptr)
                        out[c][i] = static_cast<float> (0.3 * std::sin (2.0 * M_PI * (220.0 + 110.0 * static_cast<double> (c)) * t)
                                                        + 0.1 * std::sin (2.0 * M_PI * 1375.0 * t));
            }
        }

    private:
        uint64_t frame = 0;
    };

    struct State
    {
        // The target's side.
        jack_client_t* client = nullptr;
        std::array<jack_port_t*, numChannels> outputs {}, inputs {};
        Signal signal;
        Listener app;

        // The plug-in's side, under jalv.
        jack_client_t* wheelClient = nullptr;
        std::array<jack_port_t*, numChannels> jalvOutputs {}, jalvInputs {};
        jack_port_t* midiOut = nullptr;
        Signal jalvSignal;
        Listener jalv;
        jack_nframes_t framesPerMessage = 960;
        uint64_t wheelFrame = 0;
        std::atomic<uint64_t> wheelMessages { 0 };

        std::atomic<bool> armed { false }, serverGone { false };
        std::atomic<int> xruns { 0 };
    };

    int process (jack_nframes_t numFrames, void* arg)
    {
        auto& state = *static_cast<State*> (arg);
        std::array<float*, numChannels> out {};
        std::array<const float*, numChannels> in {};

        for (size_t c = 0; c < numChannels; ++c)
        {
            out[c] = static_cast<float*> (jack_port_get_buffer (state.outputs[c], numFrames));
            in[c] = static_cast<const float*> (jack_port_get_buffer (state.inputs[c], numFrames));
        }

        const auto rate = jack_get_sample_rate (state.client);
        state.signal.play (out, numFrames, rate);

        if (state.armed.load())
            state.app.listen (in, numFrames, jack_last_frame_time (state.client), rate);

        return 0;
    }

    // The wheel sweeps up and down over three seconds, and now and then jumps.
    std::array<unsigned char, 3> wheelMessage (uint64_t n)
    {
        const auto position = n % 300;
        auto value = position < 150 ? position * 16383 / 150 : (300 - position) * 16383 / 150;

        if (n % 37 == 0)
            value = (n * 7919) % 16384;

        return { static_cast<unsigned char> (0xe0 | (n % 16)),
                 static_cast<unsigned char> (value & 0x7f),
                 static_cast<unsigned char> ((value >> 7) & 0x7f) };
    }

    int processWheel (jack_nframes_t numFrames, void* arg)
    {
        auto& state = *static_cast<State*> (arg);
        std::array<float*, numChannels> out {};
        std::array<const float*, numChannels> in {};

        for (size_t c = 0; c < numChannels; ++c)
        {
            out[c] = static_cast<float*> (jack_port_get_buffer (state.jalvOutputs[c], numFrames));
            in[c] = static_cast<const float*> (jack_port_get_buffer (state.jalvInputs[c], numFrames));
        }

        auto* midi = jack_port_get_buffer (state.midiOut, numFrames);
        jack_midi_clear_buffer (midi);

        const auto rate = jack_get_sample_rate (state.wheelClient);
        state.jalvSignal.play (out, numFrames, rate);

        if (! state.armed.load())
            return 0;

        for (jack_nframes_t i = 0; i < numFrames; ++i, ++state.wheelFrame)
        {
            if (state.wheelFrame % state.framesPerMessage == 0)
            {
                const auto message = wheelMessage (state.wheelMessages.load (std::memory_order_relaxed));

                if (jack_midi_event_write (midi, i, message.data(), message.size()) == 0)
                    ++state.wheelMessages;
            }
        }

        state.jalv.listen (in, numFrames, jack_last_frame_time (state.wheelClient), rate);
        return 0;
    }

    int countXrun (void* arg)
    {
        ++static_cast<State*> (arg)->xruns;
        return 0;
    }

    void serverWentAway (void* arg) { static_cast<State*> (arg)->serverGone = true; }

    void printSeconds (const char* stream, Listener& listener)
    {
        Second second;

        while (listener.seconds.pop (second))
        {
            const auto samples = static_cast<double> (std::max<size_t> (1, second.frames * numChannels));
            std::printf ("stream %s second %u frames %zu peak %.6f rms %.6f nonfinite %zu\n",
                         stream,
                         second.index,
                         second.frames,
                         (double) second.peak,
                         std::sqrt (second.sumOfSquares / samples),
                         second.nonFinite);
        }
    }

    bool hasPorts (const Client& client, const std::string& owner, std::initializer_list<const char*> ports)
    {
        for (const auto* port : ports)
            if (! client.hasPort (owner + ":" + port))
                return false;

        return true;
    }

    // Wheel and signal into the plug-in under jalv, its output back to us.
    bool connectToJalv (Client& client, const State& state, const std::string& jalv)
    {
        auto connected = client.connect (jack_port_name (state.midiOut), jalv + ":in");

        for (size_t c = 0; c < numChannels; ++c)
        {
            const auto n = std::to_string (c + 1);
            connected = client.connect (jack_port_name (state.jalvOutputs[c]), jalv + ":audio_in_" + n) && connected;
            connected = client.connect (jalv + ":audio_out_" + n, jack_port_name (state.jalvInputs[c])) && connected;
        }

        return connected;
    }

    // True once standard input has closed (or failed).
    bool inputClosed (int timeoutMs)
    {
        pollfd fd { STDIN_FILENO, POLLIN, 0 };

        if (::poll (&fd, 1, timeoutMs) <= 0)
            return false;

        char bytes[64];
        return ::read (STDIN_FILENO, bytes, sizeof (bytes)) <= 0;
    }

    int run (int argc, char** argv)
    {
        if (argc < 2)
            return fail ("usage: ZelbrinJackProbe soak <probe-name> <target-client> [--jalv CLIENT] [--wheel-rate HZ] [--timeout S]");

        const std::string name = argv[0], target = argv[1];
        std::string jalvClient;
        double wheelRate = 50, timeout = 180;

        for (int i = 2; i + 1 < argc; i += 2)
        {
            const std::string key = argv[i], value = argv[i + 1];

            if (key == "--jalv")
                jalvClient = value;
            else if (key == "--wheel-rate")
                wheelRate = std::max (1.0, std::atof (value.c_str()));
            else if (key == "--timeout")
                timeout = std::atof (value.c_str());
            else
                return fail ("unknown option " + key);
        }

        State state;
        Client client, wheelClient;

        if (! client.open (name, secondsFromNow (timeout)))
            return 1;

        state.client = client.get();

        if (! registerPorts (client, state.outputs, state.inputs))
            return fail ("cannot register ports");

        jack_on_shutdown (client.get(), serverWentAway, &state);

        if (! client.activate (process, &state, countXrun))
            return fail ("cannot activate the probe");

        if (! jalvClient.empty())
        {
            if (! wheelClient.open (name + "-wheel", secondsFromNow (timeout)))
                return 1;

            state.wheelClient = wheelClient.get();
            state.framesPerMessage = static_cast<jack_nframes_t> (std::max (1.0, std::round (wheelClient.sampleRate() / wheelRate)));
            state.midiOut = wheelClient.registerPort ("midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);

            if (! registerPorts (wheelClient, state.jalvOutputs, state.jalvInputs) || state.midiOut == nullptr)
                return fail ("cannot register ports");

            if (! wheelClient.activate (processWheel, &state))
                return fail ("cannot activate the wheel client");
        }

        std::printf ("ready\n");
        std::fflush (stdout);

        // From here on a status line comes every second, so the xruns of the
        // time before the target arrives are counted too.
        const auto deadline = secondsFromNow (timeout);
        auto jalvConnected = jalvClient.empty(), wired = false;
        auto nextStatus = Clock::now();

        while (! inputClosed (100))
        {
            if (state.serverGone.load())
            {
                std::fflush (stdout);
                return fail ("the JACK server went away");
            }

            // jalv registers its ports a moment before it activates its
            // client, and the server refuses connections to an inactive
            // client: tried again each round until the deadline.
            auto jalvShown = jalvConnected;

            if (! jalvConnected && hasPorts (wheelClient, jalvClient, { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "in" }))
            {
                jalvShown = true;
                jalvConnected = connectToJalv (wheelClient, state, jalvClient);
            }

            if (! wired && jalvConnected && isWired (client, state.outputs, state.inputs, target))
            {
                wired = true;
                std::printf ("wired\nrate %u\nperiod %u\n", client.sampleRate(), client.period());
                state.armed = true;
            }

            if (! wired && Clock::now() >= deadline)
                return fail (jalvConnected ? target + " never wired its ports to the probe"
                             : jalvShown   ? "cannot connect to " + jalvClient
                                           : jalvClient + " never showed its ports");

            printSeconds ("app", state.app);
            printSeconds ("jalv", state.jalv);

            if (Clock::now() >= nextStatus)
            {
                std::printf ("status xruns %d wheel %llu load %.2f\n",
                             state.xruns.load(),
                             static_cast<unsigned long long> (state.wheelMessages.load()),
                             (double) jack_cpu_load (client.get()));
                nextStatus += std::chrono::seconds (1);
            }

            std::fflush (stdout);
        }

        state.armed = false;
        wheelClient.close();
        client.close();
        printSeconds ("app", state.app);
        printSeconds ("jalv", state.jalv);
        std::printf ("done xruns %d wheel %llu\n", state.xruns.load(), static_cast<unsigned long long> (state.wheelMessages.load()));
        std::fflush (stdout);
        return 0;
    }
} // namespace soak
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "clicks")
        return clicks::run (argc - 2, argv + 2);

    if (mode == "wheel")
        return wheel::run (argc - 2, argv + 2);

    if (mode == "soak")
        return soak::run (argc - 2, argv + 2);

    return fail ("usage: ZelbrinJackProbe clicks|wheel|soak ... (see the source for each mode's arguments)");
}
