/*
 * Pins down what a host can learn from the processor without playing audio: its parameters, the
 * values they settle on, the bus layouts it takes and its answers to general queries. The expected
 * parameters are matched against the live list by position, so their order is checked along with
 * their content. The other tests use small tables of their own or ask a processor directly. Each
 * test builds its own processor, so no setting carries over from one test to another.
 */
#include "support/Processing.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
// One expected parameter. sampleValue is in the parameter's own units, not normalised, and
// sampleText is what a host should show for it.
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum, step, defaultValue;
    const char* label;
    float sampleValue;
    const char* sampleText;
};

// The rows stand in the order the processor exposes its parameters, since the test pairs them by
// index. A label's leading space is part of the comparison.
const ParameterRow parameterTable[] = {
    { "bend", "Bend", -1.0f, 1.0f, 0.0001f, 0.0f, "", -0.25f, "-0.2500" },
    { "range", "Range", 1.0f, 24.0f, 1.0f, 2.0f, " st", 7.0f, "7" },
    { "fine", "Fine", -100.0f, 100.0f, 0.1f, 0.0f, " cents", 12.3f, "12.3" },
    { "mix", "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "%", 50.0f, "50.0" },
    { "smooth", "Smoothing", 0.0f, 100.0f, 0.1f, 8.0f, " ms", 8.0f, "8.0" },
};
} // namespace

TEST (Parameters, TableOrderRangesDefaultsAndLabels)
{
    ZelbrinAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 5);

    for (int index = 0; index < 5; ++index)
    {
        const auto& row = parameterTable[index];
        SCOPED_TRACE (row.id);

        // The list holds base-class pointers, while range, get and the conversions need the
        // derived type. The assert ends the test before a null pointer could be used.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getLabel(), row.label);
        EXPECT_EQ (parameter->range.start, row.minimum);
        EXPECT_EQ (parameter->range.end, row.maximum);
        EXPECT_FLOAT_EQ (parameter->range.interval, row.step);
        // A skew of 1 without symmetry is a linear mapping: on Bend's range of -1 to 1, the value
        // 0 sits at 0.5.
        EXPECT_EQ (parameter->range.skew, 1.0f);
        EXPECT_FALSE (parameter->range.symmetricSkew);
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (parameter->get(), row.defaultValue);
        // What a host sees through the generic parameter interface.
        const juce::AudioProcessorParameter& hostView = *parameter;
        // The host's default is normalised, for Range (2 - 1) / 23 or about 0.043, so converting
        // it back may round; hence the float comparison with a few ulps of slack.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (hostView.getDefaultValue()), row.defaultValue);

        // The value text is the bare number with the step's decimals; the label is separate.
        EXPECT_EQ (hostView.getText (parameter->convertTo0to1 (row.sampleValue), 100), row.sampleText);
    }
}

TEST (Parameters, ValuesSnapToTheirSteps)
{
    struct Row
    {
        const char* id;
        float requested, expected;
    };

    // A value goes to the nearest step, or to the end of the range it lies beyond: 0.12346 is
    // nearer to 0.1235 than to 0.1234, and a Range of 30 becomes 24.
    const Row rows[] = {
        { "range", 2.4f, 2.0f },
        { "range", 2.6f, 3.0f },
        { "range", 30.0f, 24.0f },
        { "bend", 0.12344f, 0.1234f },
        { "bend", 0.12346f, 0.1235f },
        { "bend", -0.00004f, 0.0f },
        { "bend", 1.5f, 1.0f },
        { "fine", 12.34f, 12.3f },
        { "fine", -0.06f, -0.1f },
        { "mix", 33.36f, 33.4f },
        { "smooth", 7.95f, 8.0f },
        { "smooth", -3.0f, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " " + juce::String (row.requested));
        ZelbrinAudioProcessor processor;
        setParameter (processor.apvts, row.id, row.requested);
        // The allowance is a tenth of the finest step, Bend's 0.0001, so a value that landed on
        // the neighbouring step still fails.
        EXPECT_NEAR (parameterValue (processor.apvts, row.id), row.expected, 1.0e-5f);
    }
}

TEST (Parameters, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Row
    {
        Set input, output;
        bool accepted;
    };

    // Equal input and output are not enough, as the quadraphonic and 5.1 rows show: only mono to
    // mono and stereo to stereo pass.
    const Row rows[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
    };

    // The layout check only asks and applies nothing, so one processor serves all rows and still
    // has its declared buses for the checks after the loop.
    ZelbrinAudioProcessor processor;
    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.input);
        layout.outputBuses.add (row.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), row.accepted)
            << row.input.getDescription() << " -> " << row.output.getDescription();
    }

    // Declared buses: one stereo input and one stereo output, enabled.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (Parameters, ProcessorAnswers)
{
    // createPluginFilter returns a raw pointer that the caller owns, so the unique_ptr deletes it
    // even when an expectation fails.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());

    EXPECT_EQ (processor->getName(), "Zelbrin");
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");
    // Selecting a program that does not exist and renaming the only one must both leave no trace.
    processor->setCurrentProgram (3);
    processor->changeProgramName (0, "renamed");
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");

    EXPECT_EQ (processor->getTailLengthSeconds(), 0.1);
    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor->getBypassParameter(), nullptr);
    EXPECT_TRUE (processor->hasEditor());
}
