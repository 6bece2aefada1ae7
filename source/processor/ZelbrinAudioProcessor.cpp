#include "ZelbrinAudioProcessor.h"

#include "../editor/ZelbrinAudioProcessorEditor.h"
#include "StateBlobGate.h"

#include <cmath>
#include <limits>
#include <optional>

#if JUCE_USE_SSE_INTRINSICS
    #include <xmmintrin.h>
#endif

namespace
{
/** A float parameter that tells hosts it moves in whole steps, and how many
    there are, so that they show a stepped control (a VST3 host learns its
    step count from these two). */
class SteppedFloatParameter : public juce::AudioParameterFloat
{
public:
    using AudioParameterFloat::AudioParameterFloat;
    bool isDiscrete() const override { return true; }
    int getNumSteps() const override { return RangedAudioParameter::getNumSteps(); }
};

/** Denormals flushed to zero for the life of the object. Most hosts' audio
    threads already flush them; the control register is then only read, as
    writing it stalls the floating-point pipeline for a while. */
#if JUCE_USE_SSE_INTRINSICS
class FlushDenormals
{
public:
    FlushDenormals() noexcept
    {
        if (! isFlushing())
            _mm_setcsr (previous | flushToZeroAndDenormalsAreZero);
    }

    ~FlushDenormals()
    {
        if (! isFlushing())
            _mm_setcsr (previous);
    }

    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

private:
    static constexpr unsigned int flushToZeroAndDenormalsAreZero = 0x8040;

    bool isFlushing() const noexcept { return (previous & flushToZeroAndDenormalsAreZero) == flushToZeroAndDenormalsAreZero; }

    const unsigned int previous = _mm_getcsr();
};
#else
class FlushDenormals
{
public:
    FlushDenormals() noexcept
    {
        if (! juce::FloatVectorOperations::areDenormalsDisabled())
            flushing.emplace();
    }

private:
    std::optional<juce::ScopedNoDenormals> flushing;
};
#endif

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

/** True when the exponent of a number written in text has at most four
    digits (leading zeros aside). The framework's reader adds up exponent
    digits in an int, which overflows on a longer one; none of those is a
    float's value anyway. */
bool hasShortExponent (const juce::String& text)
{
    const auto e = text.indexOfAnyOf ("eE");

    if (e < 0)
        return true;

    auto digits = text.substring (e + 1).trimCharactersAtStart ("+-").trimCharactersAtStart ("0");
    return digits.initialSectionContainingOnly ("0123456789").length() <= 4;
}

/** True for a stored parameter value that is a finite number within the
    range of a float, written as nothing but that number. */
bool isReadableValue (const juce::var& value)
{
    auto number = 0.0;

    if (value.isString())
    {
        const auto text = value.toString().trim();

        if (text.isEmpty() || ! hasShortExponent (text))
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
} // namespace

ZelbrinAudioProcessor::ZelbrinAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

juce::AudioProcessorValueTreeState::ParameterLayout ZelbrinAudioProcessor::createParameterLayout()
{
    // One linear parameter a row of the table; with no text functions given,
    // the value text is the bare number with as many decimals as the step.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto* info : Parameters::all)
    {
        const juce::ParameterID id { info->id, 1 };
        const juce::NormalisableRange<float> range { info->minimum, info->maximum, info->step };
        const auto attributes = juce::AudioParameterFloatAttributes().withLabel (info->label);

        if (takesWholeNumbers (*info))
            layout.add (std::make_unique<SteppedFloatParameter> (id, info->name, range, info->defaultValue, attributes));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, info->name, range, info->defaultValue, attributes));
    }

    return layout;
}

void ZelbrinAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The first block after a prepare glides from Bend 0 to the current Bend,
    // and the shifter starts in the mode set, without a switch.
    shifter.setMode (isTrackingPitch() ? PitchShifter::Mode::tracking : PitchShifter::Mode::classic);
    shifter.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    bendTarget = 0.0f;

    // Sized whether or not the modes are on, so that switching them
    // allocates nothing; a new delay is crossfaded as the grains are.
    alignedLatencies = { alignedLatencyFor (sampleRate, false), alignedLatencyFor (sampleRate, true) };
    dryDelay.prepare (2, juce::jmax (alignedLatencies[0], alignedLatencies[1]), PitchShifter::switchFramesFor (sampleRate));
    delayedDry.setSize (2, juce::jmax (1, maximumExpectedSamplesPerBlock), false, false, false);
    dryWasDelayed = false;
    setLatencySamples (isAlignedWithTracks() ? alignedLatencyFor (sampleRate, isTrackingPitch()) : 0);

    // The framework's LV2 wrapper is listening from here on (it prepares the
    // processor once its own parameter listener exists).
    announceParameterValuesToLv2Host();
}

void ZelbrinAudioProcessor::reset()
{
    // Bend is a setting, not history: its glide carries on from where it is.
    shifter.reset();
    dryDelay.reset();
}

int ZelbrinAudioProcessor::alignedLatencyFor (double sampleRate, bool trackingPitch) noexcept
{
    return PitchShifter::alignedLatencyFor (sampleRate, trackingPitch ? PitchShifter::Mode::tracking : PitchShifter::Mode::classic);
}

void ZelbrinAudioProcessor::setAlignWithTracks (bool shouldAlign)
{
    alignWithTracks.store (shouldAlign);
    reportLatency();
}

void ZelbrinAudioProcessor::setTrackPitch (bool shouldTrack)
{
    trackPitch.store (shouldTrack);
    reportLatency();
}

void ZelbrinAudioProcessor::reportLatency()
{
    // Before the first prepare the rate is unknown; prepareToPlay reports it then.
    const auto sampleRate = getSampleRate();
    setLatencySamples (isAlignedWithTracks() && sampleRate > 0.0 ? alignedLatencyFor (sampleRate, isTrackingPitch()) : 0);
}

void ZelbrinAudioProcessor::announceParameterValuesToLv2Host()
{
    // An LV2 host learns the parameters' values only from the patch messages
    // the framework's wrapper sends for parameters whose listeners heard of a
    // change: none for a value a state load left as it was, nor at start, and
    // it answers no request for them. Telling the listeners every value makes
    // the host's controls show what is heard. VST3 hosts read the values.
    if (wrapperType != wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

bool ZelbrinAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

forcedinline void ZelbrinAudioProcessor::applyPitchWheel (const juce::MidiBuffer& midiMessages)
{
    // Only the status and data bytes are read straight from the buffer, so no
    // message is ever copied out of it (and nothing is allocated, SysEx included).
    for (const auto metadata : midiMessages)
    {
        if (metadata.numBytes < 3 || (metadata.data[0] & 0xf0) != 0xe0)
            continue;

        const auto wheel = (metadata.data[2] << 7) | metadata.data[1];
        const auto normalised = juce::jlimit (0.0f, 1.0f, static_cast<float> (wheel) / 16383.0f);

        bend.parameter.setValueNotifyingHost (normalised);
    }
}

forcedinline ShiftRamp ZelbrinAudioProcessor::shiftOfBlock() noexcept
{
    const auto newBend = bend.load();
    const auto semitonesPerBend = range.load();
    const auto fineSemitones = fine.load() / 100.0f;
    const auto shiftOf = [&] (float b) { return b * semitonesPerBend + fineSemitones; };

    // A new Bend glides there over the Smoothing time; the ramp never
    // outlives the block, so each block starts where the last one was heading.
    ShiftRamp ramp;
    ramp.from = shiftOf (bendTarget);

    if (newBend != bendTarget && ! sameGlideTarget (newBend, bendTarget))
    {
        bendTarget = newBend;
        ramp.frames = static_cast<int> (std::floor (static_cast<double> (smooth.load()) / 1000.0 * getSampleRate()));
    }

    ramp.to = shiftOf (bendTarget);
    return ramp;
}

forcedinline void ZelbrinAudioProcessor::publishShift (float semitones) noexcept
{
    // Storing the same value again would tell a reader nothing new.
    if (semitones != currentShiftSemitones.load (std::memory_order_relaxed))
        currentShiftSemitones.store (semitones);
}

void ZelbrinAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const FlushDenormals flushDenormals;

    // The delayed dry block holds the largest announced block (and nothing
    // before the first prepare, when there is nothing to align).
    const auto aligned = alignWithTracks.load (std::memory_order_relaxed) && delayedDry.getNumSamples() > 0;

    if (aligned && buffer.getNumSamples() > delayedDry.getNumSamples())
    {
        processInPiecesOfPreparedLength (buffer, midiMessages);
        return;
    }

    applyPitchWheel (midiMessages);
    const auto shift = shiftOfBlock();
    const auto tracking = trackPitch.load (std::memory_order_relaxed);
    shifter.setMode (tracking ? PitchShifter::Mode::tracking : PitchShifter::Mode::classic);

    // The tracking grain keeps its delay where the mode wants it, with room
    // for the fastest glide the wheel can reach at this Range and Fine.
    if (tracking)
    {
        shifter.setAlignedWithTracks (aligned);
        const auto fineSemitones = fine.load() / 100.0f, semitonesPerBend = range.load();
        shifter.setShiftReach (fineSemitones - semitonesPerBend, fineSemitones + semitonesPerBend);
    }

    // The shifter has two delay lines; the bus rule never asks for more.
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    auto* const* channels = buffer.getArrayOfWritePointers();
    const auto numSamples = buffer.getNumSamples();

    // The dry signal the mix blends: the input itself, or while aligned the
    // input delayed as much as the wet signal at rest. The dry line starts
    // empty whenever alignment starts.
    const float* const* dry = channels;

    if (aligned)
    {
        // The mode's latency; a change while aligned is crossfaded.
        dryDelay.setDelay (alignedLatencies[tracking ? 1 : 0]);

        if (! dryWasDelayed)
            dryDelay.reset();

        dryDelay.process (channels, delayedDry.getArrayOfWritePointers(), numChannels, numSamples);
        dry = delayedDry.getArrayOfReadPointers();
    }

    dryWasDelayed = aligned;

    shifter.process (shift, { channels, channels, dry, numChannels, numSamples, mix.load() / 100.0f });

    if (numSamples > 0)
        publishShift (shifter.getShift());
}

void ZelbrinAudioProcessor::processInPiecesOfPreparedLength (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // A block longer than announced is played as consecutive blocks of the
    // announced length, as a host keeping to it would send them, the MIDI
    // with the first. (Referring to the buffer's channels allocates nothing.)
    juce::MidiBuffer noMidi;
    const auto pieceLength = delayedDry.getNumSamples();

    for (int start = 0; start < buffer.getNumSamples(); start += pieceLength)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(),
                                        buffer.getNumChannels(),
                                        start,
                                        juce::jmin (pieceLength, buffer.getNumSamples() - start));
        processBlock (piece, start == 0 ? midiMessages : noMidi);
    }
}

void ZelbrinAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
    {
        if (isAlignedWithTracks())
            xml->setAttribute (alignWithTracksAttribute, "1");

        if (isTrackingPitch())
            xml->setAttribute (trackPitchAttribute, "1");

        copyXmlToBinary (*xml, destData);
    }
}

void ZelbrinAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A blob the gate refuses is ignored, like any other that does not parse.
    if (auto xml = StateBlobGate::parse (data, sizeInBytes))
    {
        auto state = juce::ValueTree::fromXml (*xml);

        if (! state.isValid())
            return;

        // The modes are read from the root and kept out of the tree, so that
        // the next save writes each only if it is still on.
        const auto isOn = [&state] (const char* attribute)
        {
            const auto on = state.getProperty (attribute).toString() == "1";
            state.removeProperty (attribute, nullptr);
            return on;
        };

        const auto aligned = isOn (alignWithTracksAttribute);
        const auto tracking = isOn (trackPitchAttribute);

        giveMissingValuesTheirDefaults (state);
        apvts.replaceState (state);
        trackPitch.store (tracking);
        setAlignWithTracks (aligned);
        announceParameterValuesToLv2Host();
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

        if (parameter != nullptr && ! isReadableValue (child.getProperty (valueProperty)))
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
    return new ZelbrinAudioProcessor();
}
