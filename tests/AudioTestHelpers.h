#pragma once

#include "processor/ZelbrinAudioProcessor.h"

#include <cmath>
#include <vector>

/** Small tools shared by the audio tests: a prepared processor, parameter
    setting as a host does it, test signals and a spectral peak finder. */
namespace testing_audio
{
inline void setParameter (juce::AudioProcessorValueTreeState& apvts, const char* id, float value)
{
    auto* parameter = apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float parameterValue (juce::AudioProcessorValueTreeState& apvts, const char* id)
{
    return apvts.getRawParameterValue (id)->load();
}

/** Prepares a processor as a host does: play configuration, then prepareToPlay. */
inline void prepare (juce::AudioProcessor& processor, double sampleRate, int blockSize, int channels = 2)
{
    processor.setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

inline std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f)
{
    std::vector<float> samples ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
    return samples;
}

/** Plays a mono signal through the processor on both channels of
        consecutive blocks and returns channel 0 of the output. */
inline std::vector<float> render (juce::AudioProcessor& processor, const std::vector<float>& input, int blockSize)
{
    std::vector<float> output (input.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        const auto n = (int) std::min ((size_t) blockSize, input.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);

        processor.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, output.begin() + (long) start);
    }
    return output;
}

/** Finds the strongest spectral line of a Hann-windowed stretch of signal
        by scanning frequencies with the Goertzel recurrence. */
class SpectrumProbe
{
public:
    SpectrumProbe (const float* samples, int numSamples, double rate)
        : windowed ((size_t) numSamples)
        , sampleRate (rate)
    {
        for (int i = 0; i < numSamples; ++i)
            windowed[(size_t) i] = samples[i] * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (numSamples - 1)));
    }

    double magnitudeAt (double frequency) const
    {
        const auto coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * frequency / sampleRate);
        double s1 = 0.0, s2 = 0.0;

        for (auto x : windowed)
        {
            const auto s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2));
    }

    /** The strongest line between low and high Hz: a 1 Hz scan refined to 0.02 Hz. */
    double strongest (double low, double high) const
    {
        const auto coarse = scan (low, high, 1.0);
        return scan (coarse - 1.0, coarse + 1.0, 0.02);
    }

private:
    double scan (double from, double to, double step) const
    {
        auto best = from;
        auto bestMagnitude = -1.0;
        for (auto f = from; f <= to; f += step)
        {
            const auto magnitude = magnitudeAt (f);
            if (magnitude > bestMagnitude)
            {
                bestMagnitude = magnitude;
                best = f;
            }
        }
        return best;
    }

    std::vector<double> windowed;
    double sampleRate;
};

inline juce::MidiMessage pitchWheel (int channel, int lsb, int msb)
{
    return juce::MidiMessage ((0xe0 | (channel - 1)), lsb, msb);
}
} // namespace testing_audio
