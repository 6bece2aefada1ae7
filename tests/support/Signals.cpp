/*
 * Makes repeatable test material: sines, a mixture with noise, and raw pitch-wheel messages.
 * Durations in seconds are truncated to whole samples, and phases are computed from the sample
 * index, so rounding errors do not build up along a signal.
 */
#include "Signals.h"

#include <cmath>

namespace testsupport
{
std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude)
{
    std::vector<float> samples (static_cast<size_t> (numSamples));

    for (int i = 0; i < numSamples; ++i)
        samples[static_cast<size_t> (i)] = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

    return samples;
}

juce::AudioBuffer<float> sineBuffer (double frequency, double sampleRate, double seconds, int channels, float amplitude)
{
    const auto samples = sine (frequency, sampleRate, static_cast<int> (seconds * sampleRate), amplitude);
    juce::AudioBuffer<float> audio (channels, static_cast<int> (samples.size()));

    for (int c = 0; c < channels; ++c)
        audio.copyFrom (c, 0, samples.data(), audio.getNumSamples());

    return audio;
}

juce::AudioBuffer<float> programme (double sampleRate, double seconds, int channels)
{
    juce::AudioBuffer<float> audio (channels, static_cast<int> (seconds * sampleRate));
    // The fixed seed repeats the noise from run to run; one generator serves the channels in turn,
    // so their noise differs.
    juce::Random random (42);

    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto t = i / sampleRate;
            // Channel 0 carries 220 Hz and channel 1 330 Hz. The amplitudes add up to at most
            // 0.65, below full scale.
            const auto value = 0.4 * std::sin (juce::MathConstants<double>::twoPi * (220.0 + 110.0 * c) * t)
                               + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 1375.0 * t)
                               + 0.05 * (random.nextDouble() * 2.0 - 1.0);
            audio.setSample (c, i, static_cast<float> (value));
        }
    }

    return audio;
}

juce::MidiMessage pitchWheel (int channel, int lsb, int msb)
{
    // Channel 1 gives status 0xe0 and channel 16 gives 0xef. The wheel's value is msb × 128 + lsb,
    // so 0 and 64 mean the centre, 8192.
    return juce::MidiMessage ((0xe0 | (channel - 1)), lsb, msb);
}
} // namespace testsupport
