// "Align with other tracks": the dry path delayed as much as the wet one, that
// delay reported as latency (the mode kept in the state: ModeStateTests.cpp).

#include "support/Processing.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace testsupport;

namespace
{
/** An impulse on both channels, then silence. */
juce::AudioBuffer<float> impulse (int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    return buffer;
}
} // namespace

TEST (AlignWithTracks, IsOffAtStartWithNoLatencyAndNothingInTheState)
{
    ZelbrinAudioProcessor processor;
    prepare (processor, 48000.0, 512);

    EXPECT_FALSE (processor.isAlignedWithTracks());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_FALSE (xmlOfState (saveState (processor))->hasAttribute (ZelbrinAudioProcessor::alignWithTracksAttribute));
}

TEST (AlignWithTracks, ReportsTheWetDelayAndLinesUpDryAndWet)
{
    // 1.5 grains + 4 samples; at 22222 Hz the grain is odd (999 samples), its
    // half sample is rounded up, and the wet signal comes half a sample early.
    struct Row
    {
        double sampleRate;
        int latency;
        bool oddGrain;
    };

    const Row rows[] = { { 48000.0, 3244, false }, { 44100.0, 2980, false }, { 96000.0, 6148, false }, { 22222.0, 1503, true } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.sampleRate);
        EXPECT_EQ (ZelbrinAudioProcessor::alignedLatencyFor (row.sampleRate), row.latency);

        // At rest and half wet, dry and wet add up to the impulse, once, at the reported latency.
        const auto output = renderWithProcessor (impulse (row.latency + 2000), row.sampleRate, 480, [] (auto& p)
                                                 {
            p.setAlignWithTracks (true);
            setParameter (p.apvts, "mix", 50.0f); });

        for (int c = 0; c < 2; ++c)
        {
            int loudest = 0;
            float total = 0.0f;

            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                total += std::abs (output.getSample (c, i));

                if (std::abs (output.getSample (c, i)) > std::abs (output.getSample (c, loudest)))
                    loudest = i;
            }

            EXPECT_EQ (loudest, row.latency);
            EXPECT_NEAR (total, 1.0f, 1.0e-5f);

            if (row.oddGrain)
                EXPECT_NEAR (output.getSample (c, row.latency - 1), 0.25f, 1.0e-6f);
            else
                EXPECT_NEAR (output.getSample (c, row.latency), 1.0f, 1.0e-6f);
        }
    }
}

TEST (AlignWithTracks, AllDryIsTheInputDelayedByTheLatencyExactly)
{
    constexpr double rate = 44100.0;
    const auto input = programme (rate, 0.5, 2);
    const auto output = renderWithProcessor (input, rate, 333, [] (auto& p)
                                             {
        p.setAlignWithTracks (true);
        setParameter (p.apvts, "mix", 0.0f);
        setParameter (p.apvts, "bend", 0.7f); });

    const auto latency = ZelbrinAudioProcessor::alignedLatencyFor (rate);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), i < latency ? 0.0f : input.getSample (c, i - latency)) << c << " " << i;
}

TEST (AlignWithTracks, SwitchingItTellsTheHostTheLatencyChanged)
{
    ZelbrinAudioProcessor processor;
    LatencyWatcher watcher;
    processor.addListener (&watcher);

    // Before the first prepare the rate is unknown: nothing to report yet.
    processor.setAlignWithTracks (true);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    prepare (processor, 48000.0, 512);
    processor.setAlignWithTracks (true);
    processor.setAlignWithTracks (false);
    processor.setAlignWithTracks (true);
    prepare (processor, 96000.0, 512);

    EXPECT_EQ (watcher.reported, (std::vector<int> { 3244, 0, 3244, 6148 }));
    processor.removeListener (&watcher);
}

TEST (AlignWithTracks, ALongerBlockThanAnnouncedSoundsAsTheAnnouncedBlocksWould)
{
    constexpr double rate = 48000.0;
    constexpr int announced = 256;
    const auto input = programme (rate, 0.4, 2);
    juce::MidiBuffer wheel;
    wheel.addEvent (pitchWheel (1, 0x7f, 0x7f), 0);

    const auto setUp = [] (ZelbrinAudioProcessor& p)
    {
        p.setAlignWithTracks (true);
        setParameter (p.apvts, "mix", 60.0f);
        setParameter (p.apvts, "smooth", 20.0f);
    };

    ZelbrinAudioProcessor whole;
    setUp (whole);
    prepare (whole, rate, announced);
    auto wholeOutput = input;
    whole.processBlock (wholeOutput, wheel);

    const auto inPieces = renderWithProcessor (input, rate, announced, setUp, wheel);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (wholeOutput.getSample (c, i), inPieces.getSample (c, i)) << c << " " << i;
}
