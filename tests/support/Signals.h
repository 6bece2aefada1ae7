#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace testsupport
{
/** A sine, one channel, as plain samples. */
std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f);

/** The same sine on every channel of a buffer. */
juce::AudioBuffer<float> sineBuffer (double frequency, double sampleRate, double seconds, int channels, float amplitude = 0.5f);

/** Two sines and a little noise, different on each channel: something like music. */
juce::AudioBuffer<float> programme (double sampleRate, double seconds, int channels);

/** A pitch-wheel message with its two data bytes as stored (channel 1 to 16). */
juce::MidiMessage pitchWheel (int channel, int lsb, int msb);
} // namespace testsupport
