#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

/** A delay-line pitch shifter: two taps, half a grain apart, sweep through a
    circular delay line at the pitch ratio, each faded by a Hann window so that
    their weights always sum to one and each tap's jump back across the window
    happens while it is silent.

    One grain phase serves every channel; each channel has its own delay line.
    Per sample: advancePhase() once, processSample() for each channel in
    ascending order, then advanceWrite() once.

    processFrame() does the same arithmetic with the taps' weights and read
    positions worked out once for all channels; its results are bit-identical
    to the per-channel calls, and it is what the audio loop uses.
*/
class PitchShifter
{
public:
    PitchShifter() = default;

    /** The grain length, in samples, at a sample rate: 45 ms, but never
        shorter than 256 or longer than 4096 samples. */
    static int windowLengthFor (double sampleRate) noexcept;

    /** The wet signal's delay, in samples, while the pitch holds still right
        after prepare() or reset(): 1.5 grains + 4 samples (half a sample
        more than a whole number when the grain is odd). */
    static double restingDelayFor (double sampleRate) noexcept;

    /** Samples per channel of the delay lines for a largest block size:
        the block plus three grains and a margin. */
    static int bufferLengthFor (double sampleRate, int maximumBlockSize) noexcept;

    /** Sizes and clears the delay lines and restarts the grain phase. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Clears the delay lines and restarts the grain phase, keeping the
        storage (no allocation): what a host's transport jump asks for. */
    void reset() noexcept;

    /** Moves the grain phase on by one sample at the given pitch ratio
        (1 keeps the pitch, 2 is an octave up, 0.5 an octave down). */
    void advancePhase (float ratio) noexcept
    {
        phase = phase + (1.0f - ratio) / windowLength;

        // phase − floor (phase); one step never moves the phase by a whole
        // window, so the library call is only needed once it has left [0, 1).
        if (! (phase >= 0.0f && phase < 1.0f))
        {
            phase = phase - std::floor (phase);

            // A non-finite ratio would leave the phase, and with it every
            // later read position, undefined for good: restart the grain.
            if (! std::isfinite (phase))
                phase = 0.0f;
        }
    }

    /** Stores one input sample of a channel (0 or 1) and returns the sum of its two taps. */
    float processSample (int channel, float input) noexcept;

    /** Steps the shared write position on by one sample. */
    void advanceWrite() noexcept
    {
        if (++writePosition == bufferLength)
            writePosition = 0;
    }

    /** Everything of one sample after advancePhase(): stores input[c] and
        writes the channel's tap sum to wet[c] for each channel (at most 2),
        then advances the write position. */
    void processFrame (const float* input, float* wet, int numChannels) noexcept
    {
        const auto tapA = locateTap (halfOffsetPhase());
        const auto tapB = locateTap (phase);
        auto* const* lines = delayBuffer.getArrayOfWritePointers();

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* line = lines[channel];
            line[writePosition] = input[channel];
            wet[channel] = readLine (line, tapA) + readLine (line, tapB);
        }

        advanceWrite();
    }

    int getBufferLength() const noexcept { return bufferLength; }
    int getWritePosition() const noexcept { return writePosition; }
    float getPhase() const noexcept { return phase; }
    float getBaseDelay() const noexcept { return baseDelay; }
    float getWindowLength() const noexcept { return windowLength; }

private:
    /** Where one tap reads, and how loud, for the current write position. */
    struct TapRead
    {
        int index = 0, nextIndex = 0;
        float fraction = 0.0f, weight = 0.0f;
    };

    TapRead locateTap (float tapPhase) const noexcept
    {
        TapRead tap;
        tap.weight = 0.5f - 0.5f * std::cos (6.2831855f * tapPhase);

        auto position = static_cast<float> (writePosition) - (tapPhase * windowLength + baseDelay);
        const auto numSamples = static_cast<float> (bufferLength);

        while (position < 0.0f)
            position += numSamples;

        while (position >= numSamples)
            position -= numSamples;

        tap.index = static_cast<int> (position);
        tap.fraction = position - static_cast<float> (tap.index);

        // The index is already in range, so the wrap needs no division.
        tap.nextIndex = tap.index + 1 == bufferLength ? 0 : tap.index + 1;
        return tap;
    }

    float readTap (int channel, float tapPhase) const noexcept
    {
        return readLine (delayBuffer.getReadPointer (channel), locateTap (tapPhase));
    }

    static float readLine (const float* samples, const TapRead& tap) noexcept
    {
        return (samples[tap.index] + (samples[tap.nextIndex] - samples[tap.index]) * tap.fraction) * tap.weight;
    }

    /** fmod (phase + 0.5, 1): the phase lies in [0, 1], so the remainder is
        at most one subtraction, which is exact. */
    float halfOffsetPhase() const noexcept
    {
        const auto shifted = phase + 0.5f;
        return shifted >= 1.0f ? shifted - 1.0f : shifted;
    }

    juce::AudioBuffer<float> delayBuffer;
    int writePosition = 0;
    int bufferLength = 0;
    float phase = 0.0f;
    float baseDelay = 0.0f;
    float windowLength = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchShifter)
};
