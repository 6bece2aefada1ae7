#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A delay-line pitch shifter: two taps, half a grain apart, sweep through a
    circular delay line at the pitch ratio, each faded by a Hann window so that
    their weights always sum to one and each tap's jump back across the window
    happens while it is silent.

    One grain phase serves every channel; each channel has its own delay line.
    Per sample: advancePhase() once, processSample() for each channel in
    ascending order, then advanceWrite() once.

    processFrame() is the same arithmetic done once per sample for the taps'
    weights and read positions and then per channel for the reads; it gives
    bit-identical results to the per-channel calls and is what the audio loop
    uses.
*/
class PitchShifter
{
public:
    PitchShifter() = default;

    /** Sizes and clears the delay lines and restarts the grain phase. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Moves the grain phase on by one sample at the given pitch ratio
        (1 keeps the pitch, 2 is an octave up, 0.5 an octave down). */
    void advancePhase (float ratio) noexcept;

    /** Stores one input sample of a channel (0 or 1) and returns the sum of its two taps. */
    float processSample (int channel, float input) noexcept;

    /** Steps the shared write position on by one sample. */
    void advanceWrite() noexcept;

    /** Everything of one sample after advancePhase(): stores input[c] and
        writes the channel's tap sum to wet[c] for each channel (at most 2),
        then advances the write position. */
    void processFrame (const float* input, float* wet, int numChannels) noexcept;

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

    TapRead locateTap (float tapPhase) const noexcept;
    float readTap (int channel, float tapPhase) const noexcept;

    static float readLine (const float* samples, const TapRead& tap) noexcept
    {
        return (samples[tap.index] + (samples[tap.nextIndex] - samples[tap.index]) * tap.fraction) * tap.weight;
    }

    float halfOffsetPhase() const noexcept { return std::fmod (phase + 0.5f, 1.0f); }

    juce::AudioBuffer<float> delayBuffer;
    int writePosition = 0;
    int bufferLength = 0;
    float phase = 0.0f;
    float baseDelay = 0.0f;
    float windowLength = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchShifter)
};
