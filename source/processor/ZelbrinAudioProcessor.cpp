#include "ZelbrinAudioProcessor.h"

#include "../app/StandaloneRepaints.h"
#include "../app/StandaloneShutdown.h"
#include "../editor/ZelbrinAudioProcessorEditor.h"
#include "StateBlobChecks.h"

#include <cmath>
#include <limits>

namespace
{
/** A linear parameter with the given step; its value text is the bare number. */
std::unique_ptr<juce::AudioParameterFloat> makeParameter (const char* id,
                                                          const char* name,
                                                          float minimum,
                                                          float maximum,
                                                          float step,
                                                          float defaultValue,
                                                          const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                        name,
                                                        juce::NormalisableRange<float> { minimum, maximum, step },
                                                        defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

/** True when a new glide target is close enough to the current one that
    no new ramp should start: a difference within the smallest normal float,
    or within float epsilon of the larger magnitude; non-finite values only
    match exactly. */
bool sameGlideTarget (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace

ZelbrinAudioProcessor::RawParameter::RawParameter (juce::AudioProcessorValueTreeState& state, const char* id)
    : value (*state.getRawParameterValue (id))
    , fallback (state.getParameterRange (id).convertFrom0to1 (state.getParameter (id)->getDefaultValue()))
{
}

float ZelbrinAudioProcessor::RawParameter::load() const noexcept
{
    const auto v = value.load();
    return std::isfinite (v) ? v : fallback;
}

ZelbrinAudioProcessor::ZelbrinAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

juce::AudioProcessorValueTreeState::ParameterLayout ZelbrinAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeParameter (ParameterIDs::bend, "Bend", -1.0f, 1.0f, 0.0001f, 0.0f, ""),
                makeParameter (ParameterIDs::range, "Range", 1.0f, 24.0f, 1.0f, 2.0f, " st"),
                makeParameter (ParameterIDs::fine, "Fine", -100.0f, 100.0f, 0.1f, 0.0f, " cents"),
                makeParameter (ParameterIDs::mix, "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "%"),
                makeParameter (ParameterIDs::smooth, "Smoothing", 0.0f, 100.0f, 0.1f, 8.0f, " ms"));
    return layout;
}

void ZelbrinAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    shifter.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    bendSmoothed.setCurrentAndTargetValue (0.0f);
}

bool ZelbrinAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

void ZelbrinAudioProcessor::applyPitchWheel (const juce::MidiBuffer& midiMessages)
{
    // Only the status and data bytes are read straight from the buffer, so no
    // message is ever copied out of it (and nothing is allocated, SysEx included).
    for (const auto metadata : midiMessages)
    {
        if (metadata.numBytes < 3 || (metadata.data[0] & 0xf0) != 0xe0)
            continue;

        const auto wheel = (metadata.data[2] << 7) | metadata.data[1];
        const auto normalised = juce::jlimit (0.0f, 1.0f, static_cast<float> (wheel) / 16383.0f);

        if (bendParameter != nullptr)
            bendParameter->setValueNotifyingHost (normalised);
    }
}

void ZelbrinAudioProcessor::startGlide (float bend)
{
    // The ramp is as long as the Smoothing time, but it never outlives the
    // block: each block starts where the last one was heading.
    const auto smoothMs = static_cast<double> (smoothValue.load());
    const auto steps = static_cast<int> (std::floor (smoothMs / 1000.0 * getSampleRate()));

    bendSmoothed.reset (steps);

    if (! sameGlideTarget (bend, bendSmoothed.getTargetValue()))
        bendSmoothed.setTargetValue (bend);
}

void ZelbrinAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    applyPitchWheel (midiMessages);

    const auto bend = bendValue.load();
    const auto range = rangeValue.load();
    const auto fineSemitones = fineValue.load() / 100.0f;
    const auto mix = mixValue.load() / 100.0f;

    startGlide (bend);

    // The shifter has two delay lines; the bus rule never asks for more.
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    auto* const* channels = buffer.getArrayOfWritePointers();

    // The shift only changes while a glide runs, so the power function and
    // the publishing store are skipped while it holds still: storing the
    // same value again would tell a reader nothing new.
    auto semitonesOfRatio = std::numeric_limits<float>::quiet_NaN();
    auto ratio = 1.0f;

    float dry[2] {}, wet[2] {};

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto semitones = bendSmoothed.getNextValue() * range + fineSemitones;

        if (semitones != semitonesOfRatio)
        {
            semitonesOfRatio = semitones;
            ratio = std::pow (2.0f, semitones / 12.0f);
            currentShiftSemitones.store (semitones);
        }

        shifter.advancePhase (ratio);

        for (int c = 0; c < numChannels; ++c)
            dry[c] = channels[c][i];

        shifter.processFrame (dry, wet, numChannels);

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = (wet[c] - dry[c]) * mix + dry[c];
    }
}

void ZelbrinAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void ZelbrinAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's parser trusts its input: text it would misread, hang
    // or crash on is ignored, like any other blob that does not parse.
    if (! StateBlobChecks::isSafeToParse (data, sizeInBytes))
        return;

    if (auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        auto state = juce::ValueTree::fromXml (*xml);

        // The parser lets an attribute appear twice in one element; the tree
        // would then answer with one value and save the other. That is not
        // well-formed XML, so the blob is ignored.
        if (! state.isValid() || StateBlobChecks::hasRepeatedProperty (state))
            return;

        giveMissingValuesTheirDefaults (state);
        apvts.replaceState (state);
    }
}

void ZelbrinAudioProcessor::giveMissingValuesTheirDefaults (juce::ValueTree& state) const
{
    // Read as they stand, "nan" would reach the audio as NaN (and be saved
    // again), while "", "abc" or a value beyond a float would become 0 or
    // infinity: values nobody set. Such a value counts as missing. A missing
    // value or parameter gives the parameter its default, and the tree states
    // that default, so every later save carries all five values.
    const juce::Identifier idProperty { "id" }, valueProperty { "value" };

    for (auto child : state)
    {
        auto* parameter = apvts.getParameter (child.getProperty (idProperty).toString());

        if (parameter != nullptr && ! StateBlobChecks::isReadableValue (child.getProperty (valueProperty)))
            child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }

    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& id = ranged->getParameterID();

            if (! state.getChildWithProperty (idProperty, id).isValid())
                state.appendChild (juce::ValueTree ("PARAM",
                                                    { { idProperty, id },
                                                      { valueProperty, ranged->convertFrom0to1 (ranged->getDefaultValue()) } }),
                                   nullptr);
        }
    }
}

juce::AudioProcessorEditor* ZelbrinAudioProcessor::createEditor()
{
    return new ZelbrinAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new ZelbrinAudioProcessor();

    // The standalone app saves its state when its window is closed or the
    // desktop asks it to quit, but a termination signal would end it unsaved;
    // and on some displays its window would not repaint by itself.
    if (processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        StandaloneShutdown::quitOnTerminationSignal();
        StandaloneRepaints::keepWindowsRepainting();
    }

    return processor;
}
