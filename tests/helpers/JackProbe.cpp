// A small JACK client that plays clicks into another client's inputs and
// records what comes back from its outputs, to measure the path through it.
//
// It registers two outputs ("out_1", "out_2") and two inputs ("in_1",
// "in_2") and leaves the wiring to the client under test, which finds the
// probe among JACK's devices and connects its own ports to it. Once
// out_N -> <target>:in_N and <target>:out_N -> in_N are all wired, the probe
// plays one click per channel every `spacing` frames (0.5 on channel 1,
// -0.25 on channel 2) and records both inputs against the server's frame
// clock. The target may start processing a moment after it has wired its
// ports, so clicks are measured from the first one that comes back. A stretch
// in which the server reported an xrun (a client missed its cycle, which
// delays everything downstream by a period) is skipped, and for each of the
// next `clicks` clean stretches the probe prints where the strongest sample
// came back and how much else arrived in that stretch.
//
// Usage: ZelbrinJackProbe <probe-name> <target-client> <clicks> <timeout-seconds>
// Output lines: "rate R", "period P", "click C K delay D peak V residual E"
// (channel C, click K, delay D frames); exit code 0 when all clicks came back.

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int numChannels = 2;
constexpr jack_nframes_t spacing = 16384;
constexpr int warmUpClicks = 100;
constexpr std::array<float, numChannels> clickValue { 0.5f, -0.25f };

struct Probe
{
    jack_client_t* client = nullptr;
    std::array<jack_port_t*, numChannels> outputs {}, inputs {};

    std::vector<std::array<float, numChannels>> recording;
    std::atomic<bool> armed { false }, done { false };
    std::atomic<size_t> framesRecorded { 0 };
    std::atomic<int> xruns { 0 };
    std::vector<int> xrunsBeforeClick; // per click, the xrun count when it was played
    jack_nframes_t startFrame = 0;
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

    auto recorded = probe.framesRecorded.load (std::memory_order_relaxed);

    const auto length = probe.recording.size();

    for (jack_nframes_t i = 0; i < numFrames; ++i)
    {
        // Frames are counted on the server's clock, so a missed cycle leaves
        // a gap instead of shifting everything after it.
        const auto frame = static_cast<size_t> (cycleStart + i - probe.startFrame);

        if (frame >= length)
            break;

        for (size_t c = 0; c < numChannels; ++c)
        {
            probe.recording[frame][c] = in[c][i];

            // The last click leaves room for its echo before the recording ends.
            if (frame % spacing == 0 && frame + spacing <= length)
            {
                out[c][i] = clickValue[c];
                probe.xrunsBeforeClick[frame / spacing] = probe.xruns.load();
            }
        }

        recorded = std::max (recorded, frame + 1);
    }

    probe.framesRecorded.store (recorded, std::memory_order_release);
    return 0;
}

int countXrun (void* arg)
{
    ++static_cast<Probe*> (arg)->xruns;
    return 0;
}

bool isWired (const Probe& probe, const std::string& target)
{
    for (int c = 0; c < numChannels; ++c)
    {
        const auto n = std::to_string (c + 1);

        const auto targetIn = target + ":in_" + n, targetOut = target + ":out_" + n;

        if (jack_port_by_name (probe.client, targetIn.c_str()) == nullptr
            || jack_port_by_name (probe.client, targetOut.c_str()) == nullptr
            || ! jack_port_connected_to (probe.outputs[(size_t) c], targetIn.c_str())
            || ! jack_port_connected_to (probe.inputs[(size_t) c], targetOut.c_str()))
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
    probe.recording.assign (static_cast<size_t> (clicks + warmUpClicks) * spacing, {});
    probe.xrunsBeforeClick.assign (static_cast<size_t> (clicks + warmUpClicks) + 1, 0);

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
    jack_set_xrun_callback (probe.client, countXrun, &probe);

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

        auto echoed = [&probe] (size_t click)
        {
            for (auto i = click * spacing; i < (click + 1) * spacing; ++i)
                if (probe.recording[i][0] != 0.0f)
                    return true;

            return false;
        };

        // Waits for the first click to come back, then for `clicks` clean stretches.
        std::optional<size_t> firstEcho;
        std::vector<size_t> measured;

        while (std::chrono::steady_clock::now() < deadline)
        {
            // A stretch is complete once the next click has been played.
            const auto complete = probe.framesRecorded.load (std::memory_order_acquire) / spacing;
            const auto settled = complete > 0 ? complete - 1 : 0;
            measured.clear();

            for (size_t k = 0; ! firstEcho && k < settled; ++k)
                if (echoed (k))
                    firstEcho = k;

            for (auto k = firstEcho.value_or (settled); k < settled && measured.size() < (size_t) clicks; ++k)
                if (probe.xrunsBeforeClick[k] == probe.xrunsBeforeClick[k + 1])
                    measured.push_back (k);

            if (measured.size() == (size_t) clicks || complete >= probe.recording.size() / spacing)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        probe.done = true;
        std::printf ("xruns %d\n", probe.xruns.load());

        if (measured.size() < (size_t) clicks)
        {
            std::fprintf (stderr, "the clicks did not come back in time\n");
        }
        else
        {
            result = 0;

            for (size_t c = 0; c < numChannels; ++c)
            {
                for (auto k : measured)
                {
                    const auto begin = k * spacing;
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

                    std::printf ("click %zu %zu delay %zu peak %.6f residual %.6f\n",
                                 c + 1,
                                 k,
                                 peakAt - begin,
                                 (double) probe.recording[peakAt][c],
                                 residual);
                }
            }
        }
    }

    std::fflush (stdout);
    jack_client_close (probe.client);
    return result;
}
