// A small JACK client that plays clicks into another client's inputs and
// records what comes back from its outputs, to measure the path through it.
//
// It registers two outputs ("out_1", "out_2") and two inputs ("in_1",
// "in_2") and leaves the wiring to the client under test, which finds the
// probe among JACK's devices and connects its own ports to it. Once
// out_N -> <target>:in_N and <target>:out_N -> in_N are all wired, the probe
// plays one click per channel every `spacing` frames (0.5 on channel 1,
// -0.25 on channel 2), records both inputs against the server's frame clock,
// and prints for each click where the strongest sample came back.
//
// Usage: ZelbrinJackProbe <probe-name> <target-client> <clicks> <timeout-seconds>
// Output lines: "rate R", "period P", "click C K delay D peak V residual E"
// (channel C, click K, delay D frames); exit code 0 when every click came back.

#include <jack/jack.h>

#include <algorithm>
#include <array>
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
constexpr int numChannels = 2;
constexpr jack_nframes_t spacing = 16384;
constexpr std::array<float, numChannels> clickValue { 0.5f, -0.25f };

struct Probe
{
    jack_client_t* client = nullptr;
    std::array<jack_port_t*, numChannels> outputs {}, inputs {};

    std::vector<std::array<float, numChannels>> recording;
    std::atomic<bool> armed { false }, done { false };
    std::atomic<jack_nframes_t> startFrame { 0 };
    bool started = false;
};

int process (jack_nframes_t numFrames, void* arg)
{
    auto& probe = *static_cast<Probe*> (arg);
    const auto cycleStart = jack_last_frame_time (probe.client);

    std::array<float*, numChannels> out {};
    std::array<const float*, numChannels> in {};

    for (int c = 0; c < numChannels; ++c)
    {
        out[(size_t) c] = static_cast<float*> (jack_port_get_buffer (probe.outputs[(size_t) c], numFrames));
        in[(size_t) c] = static_cast<const float*> (jack_port_get_buffer (probe.inputs[(size_t) c], numFrames));
        std::fill (out[(size_t) c], out[(size_t) c] + numFrames, 0.0f);
    }

    if (! probe.armed.load() || probe.done.load())
        return 0;

    if (! probe.started)
    {
        probe.started = true;
        probe.startFrame = cycleStart;
    }

    const auto length = probe.recording.size();

    for (jack_nframes_t i = 0; i < numFrames; ++i)
    {
        // Frames are counted on the server's clock, so a missed cycle leaves
        // a gap instead of shifting everything after it.
        const auto frame = static_cast<size_t> (cycleStart + i - probe.startFrame.load());

        if (frame >= length)
        {
            probe.done = true;
            break;
        }

        for (size_t c = 0; c < numChannels; ++c)
        {
            probe.recording[frame][c] = in[c][i];

            // The last click leaves room for its echo before the recording ends.
            if (frame % spacing == 0 && frame + spacing <= length)
                out[c][i] = clickValue[c];
        }
    }

    return 0;
}

bool isWired (const Probe& probe, const std::string& target)
{
    for (int c = 0; c < numChannels; ++c)
    {
        const auto n = std::to_string (c + 1);

        if (! jack_port_connected_to (probe.outputs[(size_t) c], (target + ":in_" + n).c_str())
            || ! jack_port_connected_to (probe.inputs[(size_t) c], (target + ":out_" + n).c_str()))
            return false;
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: ZelbrinJackProbe <probe-name> <target-client> <clicks> <timeout-seconds>\n");
        return 2;
    }

    const std::string target = argv[2];
    const auto clicks = std::max (1, std::atoi (argv[3]));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (std::atoi (argv[4]));

    Probe probe;
    probe.recording.assign (static_cast<size_t> (clicks) * spacing, {});

    jack_status_t status {};
    probe.client = jack_client_open (argv[1], JackNoStartServer, &status);

    if (probe.client == nullptr)
    {
        std::fprintf (stderr, "no JACK server to connect to (status 0x%x)\n", (unsigned) status);
        return 1;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto n = std::to_string (c + 1);
        probe.outputs[(size_t) c] = jack_port_register (probe.client, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        probe.inputs[(size_t) c] = jack_port_register (probe.client, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    jack_set_process_callback (probe.client, process, &probe);

    if (jack_activate (probe.client) != 0)
    {
        std::fprintf (stderr, "cannot activate the probe\n");
        return 1;
    }

    std::printf ("ready\n");
    std::fflush (stdout);

    auto result = 1;

    while (! isWired (probe, target) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    if (! isWired (probe, target))
    {
        std::fprintf (stderr, "%s never wired its ports to the probe\n", target.c_str());
    }
    else
    {
        std::printf ("wired\nrate %u\nperiod %u\n", jack_get_sample_rate (probe.client), jack_get_buffer_size (probe.client));
        probe.armed = true;

        while (! probe.done.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        if (! probe.done.load())
        {
            std::fprintf (stderr, "the recording did not finish in time\n");
        }
        else
        {
            result = 0;

            for (size_t c = 0; c < numChannels; ++c)
            {
                for (int k = 0; k < clicks; ++k)
                {
                    const auto begin = static_cast<size_t> (k) * spacing;
                    size_t peakAt = begin;
                    double residual = 0.0;

                    for (auto i = begin; i < begin + spacing; ++i)
                        if (std::abs (probe.recording[i][c]) > std::abs (probe.recording[peakAt][c]))
                            peakAt = i;

                    for (auto i = begin; i < begin + spacing; ++i)
                        if (i != peakAt)
                            residual += std::abs (probe.recording[i][c]);

                    if (probe.recording[peakAt][c] == 0.0f)
                        result = 1;

                    std::printf ("click %zu %d delay %zu peak %.6f residual %.6f\n",
                                 c + 1, k, peakAt - begin, (double) probe.recording[peakAt][c], residual);
                }
            }
        }
    }

    std::fflush (stdout);
    jack_client_close (probe.client);
    return result;
}
