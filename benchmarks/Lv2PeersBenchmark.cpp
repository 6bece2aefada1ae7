// Times the Zelbrin LV2 build against the LV2 pitch shifters a Linux user
// already has from Debian, all in one run of our lilv host: the same stereo
// signal, sample rate, block size and length, each at an octave up or the
// nearest it offers; Zelbrin also with pitch tracking, switched on by a saved
// state as a host restores it. Prints a table of times and each one's cost
// relative to Zelbrin, then what the LV2 build (in the same host) and the
// VST3 build (in zelbrin-vst3host) cost over the processor's processBlock
// called directly on the same signal. A benchmark, not a test: it passes or
// fails nothing.
//
//   ZelbrinLv2PeersBenchmark [--rate HZ] [--block N] [--seconds S] [--repeats K]

#include "Lv2Host.h"
#include "Rack.h"
#include "processor/ZelbrinAudioProcessor.h"
#include "support/Files.h"
#include "support/HostStates.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace zelbrin::lv2;

namespace
{
struct Contender
{
    const char* name;
    std::string uri;
    std::vector<std::pair<std::string, float>> settings;
    std::vector<std::uint8_t> midi;
    const char* shift;
    bool trackPitch = false; ///< restored from a state saved with it on
};

std::vector<std::vector<float>> stereoProgramme (double rate, double seconds)
{
    const auto length = static_cast<size_t> (rate * seconds);
    std::vector<std::vector<float>> signal (2, std::vector<float> (length));
    std::uint32_t seed = 1;

    for (size_t i = 0; i < length; ++i)
    {
        const auto t = static_cast<double> (i) / rate;

        for (size_t c = 0; c < 2; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            const auto noise = static_cast<double> (seed >> 8) / 8388608.0 - 1.0;
            signal[c][i] = static_cast<float> (0.4 * std::sin (2.0 * M_PI * (220.0 + 110.0 * static_cast<double> (c)) * t)
                                               + 0.2 * std::sin (2.0 * M_PI * 1375.0 * t) + 0.05 * noise);
        }
    }

    return signal;
}

/** The fastest of `repeats` runs of the processor itself over the signal, set
    as the LV2 contender is: Range 12, the wheel at the top. */
double timeProcessBlock (const std::vector<std::vector<float>>& source, double rate, int block, int repeats, bool trackPitch)
{
    ZelbrinAudioProcessor processor;
    processor.setTrackPitch (trackPitch);
    auto* range = processor.apvts.getParameter ("range");
    range->setValueNotifyingHost (range->convertTo0to1 (12.0f));
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);

    juce::MidiBuffer wheelAtTop, noMidi;
    wheelAtTop.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
    auto* midi = &wheelAtTop;
    auto fastest = 1.0e30;

    for (int run = 0; run < repeats; ++run)
    {
        auto signal = source;
        const auto length = static_cast<int> (signal.front().size());
        const auto start = std::chrono::steady_clock::now();

        for (int first = 0; first < length; first += block)
        {
            float* channels[] = { signal[0].data() + first, signal[1].data() + first };
            juce::AudioBuffer<float> buffer (channels, 2, std::min (block, length - first));
            processor.processBlock (buffer, *midi);
            midi = &noMidi;
        }

        fastest = std::min (fastest, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    return fastest;
}

/** The fastest of `repeats` runs of the VST3 build in zelbrin-vst3host over
    the signal, set as the LV2 contender is: the time the host spent inside
    the plug-in's process calls (it reads the clock around each call). 0 when
    it could not run. */
double timeVst3 (const std::vector<std::vector<float>>& source, double rate, int block, int repeats)
{
    const juce::TemporaryFile input (".wav"), output (".wav");
    juce::AudioBuffer<float> buffer (2, static_cast<int> (source.front().size()));

    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, source[static_cast<size_t> (c)].data(), buffer.getNumSamples());

    {
        std::unique_ptr<juce::OutputStream> stream (input.getFile().createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), rate, 2, 32, {}, 0));

        if (writer == nullptr)
            return 0.0;

        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    // The binary sits in Zelbrin.vst3/Contents/x86_64-linux/; hosts are given the bundle.
    const auto bundle = juce::File (ZELBRIN_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    const juce::StringArray command { ZELBRIN_VST3HOST, "render", bundle.getFullPathName(), input.getFile().getFullPathName(), output.getFile().getFullPathName(), "--block", juce::String (block), "--set", "Range=12", "--midi", "E07F7F", "--timing" };
    auto fastest = 1.0e30;

    for (int run = 0; run < repeats; ++run)
    {
        juce::ChildProcess host;

        if (! host.start (command))
            return 0.0;

        const auto said = host.readAllProcessOutput();

        if (host.getExitCode() != 0 || ! said.contains (" s in the plug-in's process calls"))
        {
            std::fprintf (stderr, "zelbrin-vst3host: %s\n", said.toRawUTF8());
            return 0.0;
        }

        fastest = std::min (fastest, said.fromFirstOccurrenceOf (": ", false, false).getDoubleValue());
    }

    return fastest;
}
} // namespace

int main (int argc, char** argv)
{
    double rate = 48000.0, seconds = 10.0;
    int block = 512, repeats = 5;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        const auto value = std::atof (argv[i + 1]);

        if (key == "--rate")
            rate = value;
        else if (key == "--block")
            block = static_cast<int> (value);
        else if (key == "--seconds")
            seconds = value;
        else if (key == "--repeats")
            repeats = static_cast<int> (value);
    }

    if (rate < 8000 || block < 1 || seconds <= 0 || repeats < 1)
    {
        std::fprintf (stderr, "usage: ZelbrinLv2PeersBenchmark [--rate HZ] [--block N] [--seconds S] [--repeats K]\n");
        return 2;
    }

    const std::vector<Contender> contenders {
        { "Zelbrin", ZELBRIN_LV2_URI, { { "range", 12.0f } }, { 0xe0, 0x7f, 0x7f }, "+12 st (Range 12, wheel at top)" },
        { "Zelbrin, tracking pitch", ZELBRIN_LV2_URI, { { "range", 12.0f } }, { 0xe0, 0x7f, 0x7f }, "+12 st (the same)", true },
        { "Rubber Band Stereo Pitch Shifter", "http://breakfastquay.com/rdf/lv2-rubberband#stereo", { { "semitones", 12.0f } }, {}, "+12 st" },
        { "SWH AM pitchshifter", "http://plugin.org.uk/swh-plugins/amPitchshift", { { "pitch", 2.0f } }, {}, "x2 (+12 st)" },
        { "mda Detune", "http://drobilla.net/plugins/mda/Detune", { { "detune", 1.0f }, { "mix", 1.0f } }, {}, "its maximum, +/-3 st" },
    };

    Host host ({ ZELBRIN_LV2_BUNDLE });
    const auto source = stereoProgramme (rate, seconds);
    std::vector<double> times;

    std::printf ("Stereo, %.0f Hz, %d-sample blocks, %.0f s of audio, fastest of %d runs\n\n", rate, block, seconds, repeats);
    std::printf ("| Plug-in | Shift | Instances | Time | x real time | Cost vs Zelbrin |\n");
    std::printf ("|---|---|---|---|---|---|\n");

    // Every contender gets its turn in each round, so a slow moment of the
    // machine (a shared one moves by tens of percent) falls on all alike.
    std::vector<std::unique_ptr<Rack>> racks;
    const testsupport::ScratchFolder scratch;

    for (const auto& contender : contenders)
    {
        const auto* plugin = host.findPlugin (contender.uri);
        racks.push_back (plugin == nullptr ? nullptr : std::make_unique<Rack> (host, plugin, rate, block, 2));

        if (plugin == nullptr)
            continue;

        for (const auto& [name, value] : contender.settings)
            racks.back()->set (name, value);

        if (contender.trackPitch)
        {
            // A state saved by an instance, with the mode switched on in it.
            Rack saver (host, plugin, rate, block, 2);
            saver.instance (0).saveState (scratch.path ("tracking"));
            testsupport::switchModesOnInLv2State (scratch.file ("tracking"), { "trackPitch" }, scratch.file ("tracking.blob"));

            for (int i = 0; i < racks.back()->numInstances(); ++i)
                racks.back()->instance (i).restoreState (scratch.path ("tracking/state.ttl"));
        }

        if (! contender.midi.empty())
            racks.back()->queueMidi (contender.midi);
    }

    times.assign (contenders.size(), 1.0e30);

    for (int run = 0; run < repeats; ++run)
    {
        for (size_t i = 0; i < racks.size(); ++i)
        {
            if (racks[i] == nullptr)
                continue;

            auto signal = source;
            const auto start = std::chrono::steady_clock::now();
            racks[i]->process (signal, block);
            times[i] = std::min (times[i], std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        }
    }

    for (size_t i = 0; i < contenders.size(); ++i)
    {
        const auto& contender = contenders[i];

        if (racks[i] == nullptr)
        {
            std::printf ("| %s | not installed | | | | |\n", contender.name);
            times[i] = 0;
            continue;
        }

        const auto ratio = times.front() > 0 ? times[i] / times.front() : 0.0;
        std::printf ("| %s | %s | %d | %.1f ms | %.0fx | %.2fx |\n", contender.name, contender.shift, racks[i]->numInstances(), times[i] * 1000.0, seconds / times[i], ratio);
    }

    if (times.size() > 2 && times[0] > 0 && times[2] > 0)
        std::printf ("\nZelbrin is %.1fx cheaper than Rubber Band's stereo pitch shifter (target: at least 20x).\n", times[2] / times[0]);

    if (times[0] > 0 && times[1] > 0)
        std::printf ("Pitch tracking costs %.2fx the classic grain in the LV2 build (target: at most 2x).\n", times[1] / times[0]);

    // The same signal through processBlock called directly: what the plug-in
    // format and the host add on top of the processor.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto direct = timeProcessBlock (source, rate, block, repeats, false);
    const auto directTracking = timeProcessBlock (source, rate, block, repeats, true);
    const auto blocks = std::ceil (rate * seconds / block);

    std::printf ("\nZelbrin, the same signal, fastest of %d runs\n\n", repeats);
    std::printf ("| Path | Time | Per %d-sample block | Over processBlock |\n", block);
    std::printf ("|---|---|---|---|\n");
    std::printf ("| processBlock, called directly | %.1f ms | %.2f us | |\n", direct * 1000.0, direct * 1.0e6 / blocks);
    std::printf ("| processBlock, tracking pitch | %.1f ms | %.2f us | %.2fx the classic grain |\n", directTracking * 1000.0, directTracking * 1.0e6 / blocks, directTracking / direct);

    if (times[0] > 0)
        std::printf ("| LV2, in zelbrin-lv2host (lilv) | %.1f ms | %.2f us | +%.2f us a block (%.2fx) |\n",
                     times[0] * 1000.0,
                     times[0] * 1.0e6 / blocks,
                     (times[0] - direct) * 1.0e6 / blocks,
                     times[0] / direct);

    const auto vst3 = timeVst3 (source, rate, block, repeats);

    if (vst3 > 0)
        std::printf ("| VST3, in zelbrin-vst3host | %.1f ms | %.2f us | +%.2f us a block (%.2fx) |\n",
                     vst3 * 1000.0,
                     vst3 * 1.0e6 / blocks,
                     (vst3 - direct) * 1.0e6 / blocks,
                     vst3 / direct);
    else
        std::printf ("| VST3, in zelbrin-vst3host | did not run | | |\n");

    return 0;
}
