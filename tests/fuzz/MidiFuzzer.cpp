// libFuzzer target: any MIDI a host or a driver might deliver, as the events
// of the MidiBuffer that processBlock reads: pitch-wheel messages on any
// channel with any data bytes, messages cut short, long system-exclusive
// dumps, meta events, garbage, at sample positions inside and outside the
// block, in blocks of any length, at any sample rate and parameter setting.
//
// After every block, besides the sanitizers' own checks: every parameter is
// finite and inside its range; Bend is where the block's last complete
// pitch-wheel message put it (or where it was, without one); the output is
// finite and never louder than the input (both taps and the dry/wet blend
// are weighted averages); and the shift shown is within what Range and Fine
// allow.
//
// The input is read as: one byte choosing the sample rate and the channels
// of the buffer, one for the block size announced to prepareToPlay, four for
// Range, Fine, Mix and Smoothing; then blocks, each a byte for its length
// followed by its events, each a length byte (0 ends the block), a position
// byte and that many bytes of message.

#include "FuzzSupport.h"

#include <cstdint>
#include <vector>

namespace
{
using namespace FuzzSupport;

/** Reads the fuzzer's bytes in order; zeros once they run out. */
class Bytes
{
public:
    Bytes (const std::uint8_t* d, size_t s)
        : data (d)
        , size (s)
    {
    }

    std::uint8_t next() noexcept { return position < size ? data[position++] : 0; }
    bool atEnd() const noexcept { return position >= size; }

    /** Up to `wanted` bytes from here on, and how many there were. */
    std::pair<const std::uint8_t*, int> take (int wanted) noexcept
    {
        const auto available = static_cast<int> (std::min<size_t> (static_cast<size_t> (wanted), size - position));
        const auto* start = data + position;
        position += static_cast<size_t> (available);
        return { start, available };
    }

private:
    const std::uint8_t* data;
    size_t size;
    size_t position = 0;
};

constexpr float inputPeak = 0.5f;
constexpr int largestBlock = 255;

/** The input: a tone at inputPeak, each channel and block reading its own
    stretch of it. Computed once, so the fuzzer spends its time on the
    processor. */
const float* inputFor (int channel, juce::int64 position)
{
    constexpr int period = 4096;

    static const auto tone = []
    {
        std::vector<float> samples (period + largestBlock);

        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = inputPeak * static_cast<float> (std::sin (0.0577 * static_cast<double> (i)));

        return samples;
    }();

    return tone.data() + (position + 1000 * channel) % period;
}

/** Bend after the block: the last complete pitch-wheel message's value, as
    the parameter snaps it, or the value before the block without one. */
float expectedBend (const juce::MidiBuffer& midi, const juce::RangedAudioParameter& bend, float before)
{
    auto expected = before;

    for (const auto event : midi)
    {
        if (event.numBytes >= 3 && (event.data[0] & 0xf0) == 0xe0)
        {
            const auto wheel = (event.data[2] << 7) | event.data[1];
            expected = bend.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, static_cast<float> (wheel) / 16383.0f));
        }
    }

    return expected;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    Bytes bytes (data, size);

    constexpr double sampleRates[] { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const auto setup = bytes.next();
    const auto sampleRate = sampleRates[setup % 5];
    const auto bufferChannels = (setup / 5) % 3; // 0, 1 or 2: hosts do not always match the layout
    const auto announcedBlock = 1 + bytes.next();

    ZelbrinAudioProcessor processor;
    auto& bend = *processor.apvts.getParameter (Parameters::bend.id);

    for (const auto* id : { Parameters::range.id, Parameters::fine.id, Parameters::mix.id, Parameters::smooth.id })
        processor.apvts.getParameter (id)->setValueNotifyingHost (bytes.next() / 255.0f);

    const auto range = processor.apvts.getRawParameterValue (Parameters::range.id)->load();
    const auto fine = processor.apvts.getRawParameterValue (Parameters::fine.id)->load();
    const auto largestShift = range + std::abs (fine) / 100.0f;

    processor.setRateAndBufferSizeDetails (sampleRate, announcedBlock);
    processor.prepareToPlay (sampleRate, announcedBlock);

    juce::AudioBuffer<float> buffer (bufferChannels, largestBlock);
    juce::MidiBuffer midi;
    juce::int64 played = 0;

    while (! bytes.atEnd())
    {
        // Longer than announced too: some hosts do that.
        const auto numSamples = static_cast<int> (bytes.next());

        midi.clear();

        for (auto length = bytes.next(); length != 0 && ! bytes.atEnd(); length = bytes.next())
        {
            const auto position = 4 * static_cast<std::int8_t> (bytes.next());
            const auto [message, available] = bytes.take (length);

            if (available > 0)
                midi.addEvent (message, available, position);
        }

        buffer.setSize (bufferChannels, numSamples, false, false, true);

        for (int c = 0; c < bufferChannels; ++c)
            buffer.copyFrom (c, 0, inputFor (c, played), numSamples);

        const auto bendBefore = processor.apvts.getRawParameterValue (Parameters::bend.id)->load();
        processor.processBlock (buffer, midi);
        played += numSamples;

        checkParametersInRange (processor);

        const auto bendAfter = processor.apvts.getRawParameterValue (Parameters::bend.id)->load();

        if (const auto expected = expectedBend (midi, bend, bendBefore); bendAfter != expected)
            fail ("Bend is not where the last pitch-wheel message put it", juce::String (bendAfter) + " instead of " + juce::String (expected));

        for (int c = 0; c < bufferChannels; ++c)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto sample = buffer.getSample (c, i);

                if (! std::isfinite (sample) || std::abs (sample) > inputPeak * 1.0001f)
                    fail ("output sample out of bounds", juce::String (sample) + " at " + juce::String (i) + " of channel " + juce::String (c));
            }
        }

        if (const auto shift = processor.currentShiftSemitones.load(); ! (std::abs (shift) <= largestShift * 1.0001f))
            fail ("shift shown beyond Range and Fine", juce::String (shift) + " semitones");
    }

    return 0;
}
