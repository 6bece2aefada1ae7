#include "ZelbrinAudioProcessor.h"

#include "../app/StandaloneShutdown.h"
#include "../editor/ZelbrinAudioProcessorEditor.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
    juce::NormalisableRange<float> linearRange (float start, float end, float interval)
    {
        return { start, end, interval };
    }

    std::unique_ptr<juce::AudioParameterFloat> makeParameter (const char* id,
                                                              const char* name,
                                                              juce::NormalisableRange<float> range,
                                                              float defaultValue,
                                                              const char* label)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                            name,
                                                            range,
                                                            defaultValue,
                                                            juce::AudioParameterFloatAttributes().withLabel (label));
    }

    /** True when a new glide target is close enough to the current one that
        no new ramp should start: a difference within the smallest normal
        float, or within float epsilon of the larger magnitude; non-finite
        values only match exactly. */
    bool sameGlideTarget (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<float>::min()
            || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }
    /** True for a stored parameter value that is a finite number within the
        range of a float, written as nothing but that number. */
    bool isReadableValue (const juce::var& value)
    {
        auto number = 0.0;

        if (value.isString())
        {
            const auto text = value.toString().trim();

            if (text.isEmpty())
                return false;

            auto end = text.getCharPointer();
            number = juce::CharacterFunctions::readDoubleValue (end);

            if (! end.isEmpty())
                return false;
        }
        else if (value.isInt() || value.isInt64() || value.isDouble())
        {
            number = static_cast<double> (value);
        }
        else
        {
            return false;
        }

        return std::isfinite (number) && std::abs (number) <= std::numeric_limits<float>::max();
    }

    /** True when the bytes up to the first zero byte (or all of them) are
        well-formed UTF-8: no stray or missing continuation bytes, no overlong
        forms, no surrogates, nothing beyond U+10FFFF. */
    bool isValidUtf8Text (const std::uint8_t* text, size_t size)
    {
        for (size_t i = 0; i < size && text[i] != 0;)
        {
            const auto lead = text[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            size_t extraBytes = 0;
            std::uint32_t codePoint = 0, smallest = 0;

            if ((lead & 0xe0) == 0xc0)
                extraBytes = 1, codePoint = lead & 0x1fu, smallest = 0x80;
            else if ((lead & 0xf0) == 0xe0)
                extraBytes = 2, codePoint = lead & 0x0fu, smallest = 0x800;
            else if ((lead & 0xf8) == 0xf0)
                extraBytes = 3, codePoint = lead & 0x07u, smallest = 0x10000;
            else
                return false;

            if (size - i <= extraBytes)
                return false;

            for (size_t k = 1; k <= extraBytes; ++k)
            {
                const auto next = text[i + k];

                if ((next & 0xc0) != 0x80)
                    return false;

                codePoint = (codePoint << 6) | (next & 0x3fu);
            }

            if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            i += extraBytes + 1;
        }

        return true;
    }

    constexpr int maximumNesting = 256;

    /** True when the text up to its first zero byte holds what the
        framework's XML parser cannot take: elements nested more than `limit`
        levels deep (it recurses once per level, so a deep enough file would
        overflow the stack), or a processing instruction ("<?…?>") inside an
        element, on which it loops for ever when text follows. Nesting is
        counted generously: every "<" that starts a tag other than a closing
        tag, a declaration or a comment opens a level, which "</" or "/>"
        closes again. */
    bool hasStructureTheParserCannotTake (const std::uint8_t* text, size_t size, int limit)
    {
        int depth = 0;

        for (size_t i = 0; i < size && text[i] != 0; ++i)
        {
            const auto next = i + 1 < size ? text[i + 1] : 0;

            if (text[i] == '<' && next == '?')
            {
                if (depth > 0)
                    return true;
            }
            else if (text[i] == '<' && next != '/' && next != '!')
            {
                if (++depth > limit)
                    return true;
            }
            else if ((text[i] == '<' && next == '/') || (text[i] == '/' && next == '>'))
            {
                depth = juce::jmax (0, depth - 1);
            }
        }

        return false;
    }

    /** True when any node of the tree holds two properties of the same name. */
    bool hasRepeatedProperty (const juce::ValueTree& root)
    {
        std::vector<juce::ValueTree> pending { root };

        while (! pending.empty())
        {
            const auto node = pending.back();
            pending.pop_back();

            for (int i = 1; i < node.getNumProperties(); ++i)
                for (int j = 0; j < i; ++j)
                    if (node.getPropertyName (i) == node.getPropertyName (j))
                        return true;

            for (const auto& child : node)
                pending.push_back (child);
        }

        return false;
    }
} // namespace

ZelbrinAudioProcessor::ZelbrinAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

juce::AudioProcessorValueTreeState::ParameterLayout ZelbrinAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeParameter (ParameterIDs::bend, "Bend", linearRange (-1.0f, 1.0f, 0.0001f), 0.0f, ""),
                makeParameter (ParameterIDs::range, "Range", linearRange (1.0f, 24.0f, 1.0f), 2.0f, " st"),
                makeParameter (ParameterIDs::fine, "Fine", linearRange (-100.0f, 100.0f, 0.1f), 0.0f, " cents"),
                makeParameter (ParameterIDs::mix, "Mix", linearRange (0.0f, 100.0f, 0.1f), 100.0f, "%"),
                makeParameter (ParameterIDs::smooth, "Smoothing", linearRange (0.0f, 100.0f, 0.1f), 8.0f, " ms"));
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
    const auto steps = smoothMs > 0.0 ? static_cast<int> (std::floor (smoothMs / 1000.0 * getSampleRate())) : 0;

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

    // The ratio only changes while a glide runs or a parameter moves, so the
    // power function is skipped while the shift holds still.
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
        }

        currentShiftSemitones.store (semitones);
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
    // Nothing this short can hold the header and any text.
    if (data == nullptr || sizeInBytes <= 8)
        return;

    // The framework decodes the text without checking it, and text that is
    // not valid UTF-8 makes it read past the end of the data and of its own
    // strings. Such text is no XML anyway, so the blob is ignored like any
    // other that does not parse.
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto storedLength = static_cast<std::int32_t> (juce::ByteOrder::littleEndianInt (bytes + 4));

    if (storedLength > 0)
    {
        const auto textSize = static_cast<size_t> (juce::jmin (sizeInBytes - 8, storedLength));

        // Our tree is two levels deep and holds no processing instructions;
        // text the parser would hang or crash on is ignored.
        if (! isValidUtf8Text (bytes + 8, textSize)
            || hasStructureTheParserCannotTake (bytes + 8, textSize, maximumNesting))
            return;
    }

    if (auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        auto state = juce::ValueTree::fromXml (*xml);

        // The framework's parser lets an attribute appear twice in one
        // element; the tree would then answer with one value and save the
        // other. That is not well-formed XML, so the blob is ignored.
        if (! state.isValid() || hasRepeatedProperty (state))
            return;

        giveUnreadableValuesTheirDefaults (state);
        apvts.replaceState (state);
    }
}

void ZelbrinAudioProcessor::giveUnreadableValuesTheirDefaults (juce::ValueTree& state) const
{
    // Read as they stand, "nan" would reach the audio as NaN (and be saved
    // again), while "", "abc" or a value beyond a float would become 0 or
    // infinity: values nobody set. Such a value counts as missing, so the
    // parameter takes its default, and the tree states that default, so the
    // next save carries a value for every parameter.
    const juce::Identifier idProperty { "id" }, valueProperty { "value" };

    for (auto child : state)
    {
        auto* parameter = apvts.getParameter (child.getProperty (idProperty).toString());

        if (parameter != nullptr && ! isReadableValue (child.getProperty (valueProperty)))
            child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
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
    // desktop asks it to quit, but a termination signal would end it unsaved.
    if (processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        StandaloneShutdown::quitOnTerminationSignal();

    return processor;
}
