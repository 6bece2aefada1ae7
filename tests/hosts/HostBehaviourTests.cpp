// What hosts do to a plug-in, done by our VST3 host to the built bundle: odd
// sample rates, block sizes that change within one activation, repeated
// activation with a mono/stereo switch. The output must stay finite and free
// of denormals throughout; the host counts both in every block.

#include "HostPrograms.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace hosts;

namespace
{
/** The wheel moving as on a keyboard: every seventh block of a stretch
    starts with a message, at a value that walks the wheel's whole range.
    As --midi options of zelbrin-vst3host, from the stretch's first frame. */
std::vector<std::string> wheelMoves (int firstFrame, int length, int blockSize)
{
    std::vector<std::string> options;
    int blockIndex = 0;

    for (int start = 0; start < length; start += blockSize, ++blockIndex)
    {
        if (blockIndex % 7 != 0)
            continue;

        const auto value = (blockIndex * 2909) % 16384;
        char message[32];
        std::snprintf (message, sizeof message, "%d:E0%02X%02X", firstFrame + start, value & 0x7f, value >> 7);
        options.insert (options.end(), { "--midi", message });
    }

    return options;
}
} // namespace

TEST (HostBehaviourCheck, TheHostCountsDenormalOutput)
{
    // The checks below trust the host's count. Bypassed, the plug-in hands
    // its input through untouched, so tiny input comes out denormal.
    ScratchFolder scratch;
    writeAudio (scratch.file ("tiny.wav"), 48000.0, 1, 32, 1000, [] (int, juce::int64)
                { return 1.0e-39f; });

    const auto result = vst3host ({ "render", vst3Bundle(), scratch.path ("tiny.wav"), scratch.path ("out.wav"), "--set", "Bypass=1", "--check" });
    EXPECT_EQ (result.exitCode, 3) << result.output;
    EXPECT_TRUE (result.output.contains (": 1000 frames in 2 blocks at 48000 Hz, 0 non-finite, 1000 denormal")) << result.output;
}

struct HostBehaviour : ::testing::TestWithParam<double>
{
    ScratchFolder scratch;

    /** zelbrin-vst3host's options that start the plug-in with pitch tracking
        on: a state saved by the host, with the mode switched on. */
    std::vector<std::string> trackingPitch()
    {
        writeAudio (scratch.file ("short.wav"), hardInput (48000.0, 2, 512), 48000.0);
        const auto preset = scratch.file ("tracking.vstpreset");
        const auto saved = vst3host ({ "render", vst3Bundle(), scratch.path ("short.wav"), scratch.path ("short-out.wav"), "--save-state", preset.getFullPathName().toStdString() });
        EXPECT_EQ (saved.exitCode, 0) << saved.output;
        switchModesOnInVst3Preset (preset, { "trackPitch" }, scratch.file ("tracking.blob"));
        return { "--load-state", preset.getFullPathName().toStdString() };
    }
};

TEST_P (HostBehaviour, BlockSizesOfEveryKindGiveCleanOutput)
{
    // One activation announcing 512; the host then sends 1, 32, 250 and 512,
    // each for a stretch of input of every kind, with pitch tracking off and
    // on. (VST3 and LV2 both forbid a host to exceed the announced size: the
    // processor's own tests do that.)
    const auto rate = GetParam();
    juce::AudioBuffer<float> input (2, 0);
    juce::StringArray blocks;
    std::vector<std::string> options { "--set", "Range=24", "--check" };

    for (const auto& [blockSize, seconds] : { std::pair { 1, 0.05 }, { 32, 0.25 }, { 250, 0.25 }, { 512, 0.25 } })
    {
        const auto length = static_cast<int> (rate * seconds);
        const auto stretch = hardInput (rate, 2, length);
        const auto start = input.getNumSamples();
        input.setSize (2, start + length, true);

        for (int c = 0; c < 2; ++c)
            input.copyFrom (c, start, stretch, c, 0, length);

        // Whole blocks, then what is left of the stretch.
        blocks.add (juce::String (blockSize) + "x" + juce::String (length / blockSize));

        if (length % blockSize != 0)
            blocks.add (juce::String (length % blockSize));

        const auto moves = wheelMoves (start, length, blockSize);
        options.insert (options.end(), moves.begin(), moves.end());
    }

    writeAudio (scratch.file ("in.wav"), input, rate);
    options.insert (options.begin(), { "render", vst3Bundle(), scratch.path ("in.wav"), scratch.path ("out.wav"), "--blocks", blocks.joinIntoString (",").toStdString() });

    for (const auto& mode : { std::vector<std::string> {}, trackingPitch() })
    {
        SCOPED_TRACE (mode.empty() ? "classic" : "tracking pitch");
        auto withMode = options;
        withMode.insert (withMode.end(), mode.begin(), mode.end());
        const auto result = vst3host (withMode);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains (" " + juce::String (input.getNumSamples()) + " frames in ")) << result.output;
        EXPECT_TRUE (result.output.contains (", 0 non-finite, 0 denormal")) << result.output;
    }
}

TEST_P (HostBehaviour, RepeatedPrepareAndLayoutChangesGiveCleanOutput)
{
    // Three rounds of mono then stereo through one instance, each played
    // twice: once at 256 frames a block, then activated again at 480 (what a
    // host does when asked to prepare again without a release in between).
    const auto rate = GetParam();
    const auto length = static_cast<int> (rate * 0.1);
    std::vector<std::string> options { "render", vst3Bundle() };
    int passes = 0;

    for (const auto channels : { 1, 2 })
        writeAudio (scratch.file (juce::String (channels) + ".wav"), hardInput (rate, channels, length), rate);

    for (int round = 0; round < 3; ++round)
    {
        for (const auto channels : { 1, 2 })
        {
            for (const auto blockSize : { 256, 480 })
            {
                // The first pass is named by the command itself, each further one by --then.
                if (passes > 0)
                    options.push_back ("--then");

                options.insert (options.end(), { scratch.path (juce::String (channels) + ".wav"), scratch.path (juce::String (passes) + ".wav"), "--block", std::to_string (blockSize) });

                const auto moves = wheelMoves (0, length, blockSize);
                options.insert (options.end(), moves.begin(), moves.end());
                ++passes;
            }
        }
    }

    options.push_back ("--check");
    const auto result = vst3host (options);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // One report a pass (among whatever else the plug-in may print).
    juce::StringArray reports;

    for (const auto& line : juce::StringArray::fromLines (result.output))
        if (line.contains (" frames in "))
            reports.add (line);

    ASSERT_EQ (reports.size(), passes) << result.output;

    for (const auto& report : reports)
        EXPECT_TRUE (report.endsWith (", 0 non-finite, 0 denormal")) << report;
}

INSTANTIATE_TEST_SUITE_P (SampleRates, HostBehaviour, ::testing::Values (22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0), [] (const auto& rate)
                          { return std::to_string (static_cast<int> (rate.param)) + "Hz"; });
