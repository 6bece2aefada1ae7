// "Align with other tracks": the dry path delayed as much as the wet one, that
// delay reported as latency, the mode kept in the state's root.

#include "support/Processing.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace testsupport;

namespace
{
juce::MemoryBlock save (juce::AudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& blob)
{
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
}

void load (juce::AudioProcessor& processor, const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
}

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
    EXPECT_FALSE (xmlOf (save (processor))->hasAttribute (ZelbrinAudioProcessor::alignWithTracksAttribute));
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

//==============================================================================
TEST (AlignWithTracksState, IsSavedOnTheRootOnlyWhenOnAndRestored)
{
    ZelbrinAudioProcessor source;
    const auto offBlob = save (source);
    source.setAlignWithTracks (true);
    setParameter (source.apvts, "range", 7.0f);
    const auto onBlob = save (source);

    const auto xml = xmlOf (onBlob);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("alignWithTracks"), "1");
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getNumChildElements(), 5);

    ZelbrinAudioProcessor restored;
    restored.setStateInformation (onBlob.getData(), static_cast<int> (onBlob.getSize()));
    prepare (restored, 48000.0, 512);
    EXPECT_TRUE (restored.isAlignedWithTracks());
    EXPECT_EQ (restored.getLatencySamples(), 3244);
    EXPECT_EQ (parameterValue (restored.apvts, "range"), 7.0f);
    EXPECT_EQ (save (restored), onBlob);

    // Switched off, the state is again what it was before the mode existed.
    restored.setAlignWithTracks (false);
    setParameter (restored.apvts, "range", 2.0f);
    EXPECT_EQ (save (restored), offBlob);

    // A state saved with it off switches it off.
    ZelbrinAudioProcessor aligned;
    aligned.setAlignWithTracks (true);
    prepare (aligned, 48000.0, 512);
    aligned.setStateInformation (offBlob.getData(), static_cast<int> (offBlob.getSize()));
    EXPECT_FALSE (aligned.isAlignedWithTracks());
    EXPECT_EQ (aligned.getLatencySamples(), 0);
}

TEST (AlignWithTracksState, AnyValueButOneMeansOffAndChangesNothingElse)
{
    struct Row
    {
        const char* value;
        bool on;
    };

    const Row rows[] = { { "1", true }, { "0", false }, { "", false }, { "true", false }, { "yes", false }, { "1.0", false }, { " 1", false }, { "2", false }, { "-1", false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string ("\"") + row.value + "\"");
        auto xml = juce::parseXML (R"(<STATE><PARAM id="range" value="9.0"/><PARAM id="mix" value="40.0"/></STATE>)");
        xml->setAttribute ("alignWithTracks", row.value);

        ZelbrinAudioProcessor processor;
        processor.setAlignWithTracks (! row.on);
        load (processor, *xml);

        EXPECT_EQ (processor.isAlignedWithTracks(), row.on);
        EXPECT_EQ (parameterValue (processor.apvts, "range"), 9.0f);
        EXPECT_EQ (parameterValue (processor.apvts, "mix"), 40.0f);
        EXPECT_EQ (parameterValue (processor.apvts, "smooth"), 8.0f);
        EXPECT_EQ (xmlOf (save (processor))->hasAttribute ("alignWithTracks"), row.on);
    }

    // Only the root counts, and a blob that is ignored leaves the mode as it was.
    ZelbrinAudioProcessor processor;
    load (processor, *juce::parseXML (R"(<STATE><PARAM id="range" value="9.0" alignWithTracks="1"/></STATE>)"));
    EXPECT_FALSE (processor.isAlignedWithTracks());

    processor.setAlignWithTracks (true);
    ZelbrinAudioProcessor off;
    auto wrongMagic = save (off);
    wrongMagic[0] = 'X';
    processor.setStateInformation (wrongMagic.getData(), static_cast<int> (wrongMagic.getSize()));
    EXPECT_TRUE (processor.isAlignedWithTracks());
}
