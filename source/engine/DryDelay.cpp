#include "DryDelay.h"

void DryDelay::prepare (int numChannels, int delaySamples)
{
    delay = juce::jmax (0, delaySamples);
    lines.setSize (numChannels, juce::jmax (1, delay), false, false, false);
    positions.assign (static_cast<size_t> (juce::jmax (0, numChannels)), 0);
    reset();
}

void DryDelay::reset() noexcept
{
    lines.clear();
    std::fill (positions.begin(), positions.end(), 0);
}

void DryDelay::process (int channel, const float* input, float* output, int numSamples) noexcept
{
    if (delay == 0)
    {
        if (output != input)
            juce::FloatVectorOperations::copy (output, input, numSamples);

        return;
    }

    // The line holds the last `delay` inputs; the oldest sits where the next
    // one goes, so each sample swaps with it.
    auto* line = lines.getWritePointer (channel);
    auto position = positions[static_cast<size_t> (channel)];

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = input[i];
        output[i] = line[position];
        line[position] = x;

        if (++position == delay)
            position = 0;
    }

    positions[static_cast<size_t> (channel)] = position;
}
