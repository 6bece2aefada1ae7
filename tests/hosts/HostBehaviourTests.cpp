// What hosts do to a plug-in: odd sample rates, block sizes that change and
// exceed what was announced, repeated prepare/release, a mono/stereo switch.
// The output must stay finite and free of denormals throughout.

#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>

using namespace hosts;

namespace
{
/** Counts samples that are NaN, infinite or denormal. */
int badSamples (const juce::AudioBuffer<float>& audio)
{
    int bad = 0;

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (const auto x = audio.getSample (c, i); ! std::isfinite (x) || (x != 0.0f && std::abs (x) < FLT_MIN))
                ++bad;

    return bad;
}

/** Loud and quiet programme, tiny values and silence: finite input of
        every kind a track can hold. */
juce::AudioBuffer<float> hardInput (double rate, int channels, int length)
{
    auto audio = programme (rate, static_cast<double> (length) / rate + 1.0, channels);
    audio.setSize (channels, length, true);

    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < length; ++i)
        {
            const auto part = i * 4 / length;
            const auto x = audio.getSample (c, i);
            audio.setSample (c, i, part == 0 ? x * 100.0f : part == 1 ? x * 1.0e-38f
                                                        : part == 2   ? 0.0f
                                                                      : x);
        }
    }

    return audio;
}

/** Plays blocks of one size with the wheel and Bend moving, and returns
        the number of bad output samples. */
int play (juce::AudioProcessor& plugin, double rate, int blockSize, int channels, double seconds)
{
    const auto length = static_cast<int> (rate * seconds);
    auto audio = hardInput (rate, channels, length);
    int bad = 0, blockIndex = 0;

    for (int start = 0; start < length; start += blockSize, ++blockIndex)
    {
        const auto size = std::min (blockSize, length - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), channels, start, size);
        juce::MidiBuffer midi;

        if (blockIndex % 7 == 0)
            midi.addEvent (juce::MidiMessage::pitchWheel (1, (blockIndex * 2909) % 16384), 0);

        plugin.processBlock (block, midi);
        bad += badSamples (block);
    }

    return bad;
}
} // namespace

struct HostBehaviour : ::testing::TestWithParam<double>
{
    std::unique_ptr<juce::AudioPluginInstance> plugin = loadVst3 (GetParam(), 512);
};

TEST_P (HostBehaviour, BlockSizesOfEveryKindGiveCleanOutput)
{
    ASSERT_NE (plugin, nullptr);
    const auto rate = GetParam();

    // Announced 512; hosts then send 1, 32, 250 and 512. (VST3 and LV2 both
    // forbid a host to exceed the announced size: see the processor case below.)
    plugin->prepareToPlay (rate, 512);

    for (auto* parameter : plugin->getParameters())
        if (parameter->getName (64) == "Range")
            parameter->setValueNotifyingHost (1.0f);

    for (const auto blockSize : { 1, 32, 250, 512 })
    {
        SCOPED_TRACE (blockSize);
        EXPECT_EQ (play (*plugin, rate, blockSize, 2, blockSize == 1 ? 0.05 : 0.25), 0);
    }

    plugin->releaseResources();
}

TEST_P (HostBehaviour, BlocksLargerThanAnnouncedGiveCleanOutputFromTheProcessor)
{
    // Hosts without a block-size contract (the standalone wrapper on some
    // devices among them) can exceed what prepareToPlay was told.
    const auto rate = GetParam();
    ZelbrinAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, 512);
    processor.prepareToPlay (rate, 512);
    setParameter (processor.apvts, "range", 24.0f);

    for (const auto blockSize : { 513, 2048, 8192 })
    {
        SCOPED_TRACE (blockSize);
        EXPECT_EQ (play (processor, rate, blockSize, 2, 0.25), 0);
    }
}

TEST_P (HostBehaviour, RepeatedPrepareAndLayoutChangesGiveCleanOutput)
{
    ASSERT_NE (plugin, nullptr);
    const auto rate = GetParam();

    for (int round = 0; round < 3; ++round)
    {
        for (const auto& layout : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
        {
            SCOPED_TRACE (layout.getDescription() + " round " + juce::String (round));
            ASSERT_TRUE (plugin->setBusesLayout ({ { layout }, { layout } }));
            plugin->prepareToPlay (rate, 256);
            EXPECT_EQ (play (*plugin, rate, 256, layout.size(), 0.1), 0);

            // A prepare without release in between, as some hosts do.
            plugin->prepareToPlay (rate, 480);
            EXPECT_EQ (play (*plugin, rate, 480, layout.size(), 0.1), 0);
            plugin->releaseResources();
        }
    }

    EXPECT_FALSE (plugin->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
}

INSTANTIATE_TEST_SUITE_P (SampleRates, HostBehaviour, ::testing::Values (22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0), [] (const auto& rate)
                          { return std::to_string (static_cast<int> (rate.param)) + "Hz"; });
