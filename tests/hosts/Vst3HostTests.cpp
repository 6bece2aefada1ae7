// The VST3 build loaded from disk by the framework's own VST3 hosting.

#include "HostTestSupport.h"

#include <gtest/gtest.h>

using namespace hosts;

namespace
{
juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (64) == name)
            return parameter;

    return nullptr;
}

void setPlainThroughHost (juce::AudioProcessor& plugin, const char* name, float plain)
{
    // The host sees normalised values; the plug-in's ranges are linear.
    const std::map<juce::String, std::pair<float, float>> ranges { { "Bend", { -1.0f, 1.0f } }, { "Range", { 1.0f, 24.0f } }, { "Fine", { -100.0f, 100.0f } }, { "Mix", { 0.0f, 100.0f } }, { "Smoothing", { 0.0f, 100.0f } } };
    const auto [low, high] = ranges.at (name);
    auto* parameter = parameterNamed (plugin, name);
    ASSERT_NE (parameter, nullptr) << name;
    parameter->setValueNotifyingHost ((plain - low) / (high - low));
}

juce::MidiBuffer wheelAtTop()
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage (0xe0, 0x7f, 0x7f), 0);
    return midi;
}
} // namespace

struct Vst3Host : ::testing::Test
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;
    std::unique_ptr<juce::AudioPluginInstance> plugin = loadVst3 (rate, block);

    void SetUp() override
    {
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (rate, block);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }
};

TEST_F (Vst3Host, ReportsItsNameParametersAndBuses)
{
    EXPECT_EQ (plugin->getName(), "Zelbrin");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    struct Expected
    {
        const char* name;
        const char* label;
        float defaultPlain;
        float low;
        float high;
    };
    const Expected expected[] { { "Bend", "", 0.0f, -1.0f, 1.0f }, { "Range", " st", 2.0f, 1.0f, 24.0f }, { "Fine", " cents", 0.0f, -100.0f, 100.0f }, { "Mix", "%", 100.0f, 0.0f, 100.0f }, { "Smoothing", " ms", 8.0f, 0.0f, 100.0f } };

    // After ours come the wrapper's own: its bypass and the stand-ins through
    // which VST3 carries MIDI controllers and the pitch wheel.
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), 5);

    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        auto* parameter = parameters[i];
        EXPECT_EQ (parameter->getName (64), expected[i].name);
        EXPECT_EQ (parameter->getLabel().trim(), juce::String (expected[i].label).trim());
        EXPECT_NEAR (parameter->getDefaultValue(), (expected[i].defaultPlain - expected[i].low) / (expected[i].high - expected[i].low), 1.0e-6);
    }

    for (int i = 5; i < parameters.size(); ++i)
        EXPECT_TRUE (parameters[i] == plugin->getBypassParameter() || parameters[i]->getName (64).startsWith ("MIDI CC "))
            << parameters[i]->getName (64);

    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (Vst3Host, PitchWheelAtTopReachesBendPlusOne)
{
    auto* bend = parameterNamed (*plugin, "Bend");
    ASSERT_NE (bend, nullptr);
    EXPECT_NEAR (bend->getValue(), 0.5f, 1.0e-6f);

    juce::AudioBuffer<float> audio (2, block);
    audio.clear();
    auto midi = wheelAtTop();
    plugin->processBlock (audio, midi);

    // The framework's VST3 hosting does not copy values the plug-in reports
    // from its audio thread back into its own parameters, so the plug-in's
    // Bend is read the way a DAW reads it on reload: from its saved state.
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    auto reloaded = loadVst3 (rate, block);
    ASSERT_NE (reloaded, nullptr);
    reloaded->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    bend = parameterNamed (*reloaded, "Bend");

    EXPECT_FLOAT_EQ (bend->getValue(), 1.0f);
    EXPECT_EQ (bend->getText (bend->getValue(), 32), "1.0000");
}

TEST_F (Vst3Host, AudioMatchesTheProcessorsOwnRendering)
{
    setPlainThroughHost (*plugin, "Range", 12.0f);
    setPlainThroughHost (*plugin, "Mix", 75.0f);

    const auto source = programme (rate, 1.0, 2);
    const auto viaVst3 = renderThrough (*plugin, source, block, wheelAtTop());
    const auto reference = renderWithProcessor (
        source, rate, block, [] (auto& p)
        {
        setParameter (p.apvts, "range", 12.0f);
        setParameter (p.apvts, "mix", 75.0f); },
        wheelAtTop());

    EXPECT_LE (maxDifference (viaVst3, reference), 1.0e-6f);
    EXPECT_GT (maxDifference (viaVst3, source), 0.1f);
}

TEST_F (Vst3Host, StateSavedByTheHostRestoresIntoASecondInstance)
{
    setPlainThroughHost (*plugin, "Range", 7.0f);
    setPlainThroughHost (*plugin, "Mix", 50.0f);
    setPlainThroughHost (*plugin, "Smoothing", 20.5f);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto second = loadVst3 (rate, block);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (second->getParameters()[i]->getText (second->getParameters()[i]->getValue(), 32),
                   plugin->getParameters()[i]->getText (plugin->getParameters()[i]->getValue(), 32))
            << plugin->getParameters()[i]->getName (64);

    EXPECT_EQ (parameterNamed (*second, "Range")->getText (parameterNamed (*second, "Range")->getValue(), 32), "7");
    EXPECT_EQ (parameterNamed (*second, "Mix")->getText (parameterNamed (*second, "Mix")->getValue(), 32), "50.0");

    // And it sounds the same.
    second->prepareToPlay (rate, block);
    const auto source = programme (rate, 0.3, 2);
    EXPECT_LE (maxDifference (renderThrough (*second, source, block), renderThrough (*plugin, source, block)), 1.0e-6f);
    second->releaseResources();
}
