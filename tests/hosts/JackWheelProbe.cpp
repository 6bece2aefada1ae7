// zelbrin-jack-probe: a small JACK client that plays a sine into another
// client, sends it one MIDI message part-way through, and records what comes
// back. Tests use it to hear a plug-in react to the pitch wheel inside a real
// JACK host.
//
//   zelbrin-jack-probe TARGET_CLIENT OUT.wav [--freq HZ] [--midi HEX] [--before S] [--after S]
//                      [--timeout S]
//
// The target's ports are found by name: audio inputs audio_in_*, audio output
// audio_out_1 and MIDI (or atom) input "in". The file holds the first output
// channel, BEFORE seconds before the message and AFTER seconds after it; the
// message is sent at frame round(BEFORE × rate) of the file.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Probe
{
    jack_port_t* sineOut = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* captureIn = nullptr;

    double phase = 0, phaseStep = 0;
    std::vector<unsigned char> message;
    std::vector<float> recording;
    size_t messageFrame = 0;

    std::atomic<bool> recordingStarted { false };
    size_t recorded = 0;
    bool messageSent = false;
    std::atomic<bool> done { false };
};

int process (jack_nframes_t frames, void* arg)
{
    auto& probe = *static_cast<Probe*> (arg);
    auto* sine = static_cast<float*> (jack_port_get_buffer (probe.sineOut, frames));
    auto* midi = jack_port_get_buffer (probe.midiOut, frames);
    const auto* capture = static_cast<const float*> (jack_port_get_buffer (probe.captureIn, frames));

    jack_midi_clear_buffer (midi);

    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        sine[i] = static_cast<float> (0.5 * std::sin (probe.phase));
        probe.phase = std::fmod (probe.phase + probe.phaseStep, 2.0 * M_PI);
    }

    if (! probe.recordingStarted.load() || probe.done.load())
        return 0;

    // The message goes out in the cycle whose first recorded frame reaches
    // its position, so it lands within one period of the nominal frame.
    if (! probe.messageSent && probe.recorded >= probe.messageFrame)
    {
        jack_midi_event_write (midi, 0, probe.message.data(), probe.message.size());
        probe.messageFrame = probe.recorded;
        probe.messageSent = true;
    }

    for (jack_nframes_t i = 0; i < frames && probe.recorded < probe.recording.size(); ++i)
        probe.recording[probe.recorded++] = capture[i];

    if (probe.recorded == probe.recording.size())
        probe.done.store (true);

    return 0;
}

std::vector<unsigned char> parseHex (const std::string& text)
{
    std::vector<unsigned char> bytes;

    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back (static_cast<unsigned char> (std::strtoul (text.substr (i, 2).c_str(), nullptr, 16)));

    return bytes;
}

bool waitFor (const std::string& portName, jack_client_t* client, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (jack_port_by_name (client, portName.c_str()) == nullptr)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return true;
}

int fail (const std::string& why)
{
    std::fprintf (stderr, "zelbrin-jack-probe: %s\n", why.c_str());
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return fail ("usage: zelbrin-jack-probe TARGET_CLIENT OUT.wav [--freq HZ] [--midi HEX] [--before S] [--after S] [--timeout S]");

    const std::string target = argv[1], outputPath = argv[2];
    double frequency = 440, before = 0.6, after = 1.4, timeout = 30;
    std::string hex = "E07F7F";

    for (int i = 3; i + 1 < argc; i += 2)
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
        else
            return fail ("unknown option " + key);
    }

    // The server may still be starting: keep trying until the timeout.
    jack_client_t* client = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeout);

    while ((client = jack_client_open ("zelbrin-probe", JackNoStartServer, nullptr)) == nullptr)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return fail ("no JACK server");

        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    const auto rate = static_cast<double> (jack_get_sample_rate (client));

    Probe probe;
    probe.phaseStep = 2.0 * M_PI * frequency / rate;
    probe.message = parseHex (hex);
    probe.messageFrame = static_cast<size_t> (std::lround (before * rate));
    probe.recording.assign (static_cast<size_t> (std::lround ((before + after) * rate)), 0.0f);

    probe.sineOut = jack_port_register (client, "sine", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.midiOut = jack_port_register (client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    probe.captureIn = jack_port_register (client, "capture", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    if (probe.sineOut == nullptr || probe.midiOut == nullptr || probe.captureIn == nullptr)
        return fail ("cannot register ports");

    jack_set_process_callback (client, process, &probe);

    if (jack_activate (client) != 0)
        return fail ("cannot activate");

    const auto remaining = [&]
    { return std::chrono::duration<double> (deadline - std::chrono::steady_clock::now()).count(); };

    for (const auto* port : { "audio_in_1", "audio_out_1", "in" })
        if (! waitFor (target + ":" + port, client, remaining()))
            return fail ("the client " + target + " has no port " + port);

    const auto own = [&] (jack_port_t* port)
    { return std::string (jack_port_name (port)); };
    int failures = jack_connect (client, own (probe.midiOut).c_str(), (target + ":in").c_str());
    failures += jack_connect (client, (target + ":audio_out_1").c_str(), own (probe.captureIn).c_str());

    for (const auto* port : { "audio_in_1", "audio_in_2" })
        if (jack_port_by_name (client, (target + ":" + port).c_str()) != nullptr)
            failures += jack_connect (client, own (probe.sineOut).c_str(), (target + ":" + port).c_str());

    if (failures != 0)
        return fail ("cannot connect to " + target);

    // Let the target's delay line fill with the sine before listening.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    probe.recordingStarted.store (true);

    while (! probe.done.load())
    {
        if (remaining() < 0)
            return fail ("timed out while recording");

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    jack_deactivate (client);
    jack_client_close (client);

    SF_INFO info {};
    info.samplerate = static_cast<int> (rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    auto* file = sf_open (outputPath.c_str(), SFM_WRITE, &info);

    if (file == nullptr)
        return fail ("cannot write " + outputPath);

    sf_writef_float (file, probe.recording.data(), static_cast<sf_count_t> (probe.recording.size()));
    sf_close (file);

    std::printf ("message at frame %zu of %zu, %.0f Hz\n", probe.messageFrame, probe.recording.size(), rate);
    return 0;
}
