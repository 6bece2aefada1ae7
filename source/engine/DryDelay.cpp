#include "DryDelay.h"

#include <algorithm>

void DryDelay::prepare (int numChannels, int delaySamples)
{
    delay = std::max (0, delaySamples);
    lines.resize (static_cast<size_t> (std::max (0, numChannels)) * static_cast<size_t> (delay));
    positions.assign (static_cast<size_t> (std::max (0, numChannels)), 0);
    reset();
}

void DryDelay::reset() noexcept
{
    std::fill (lines.begin(), lines.end(), 0.0f);
    std::fill (positions.begin(), positions.end(), 0);
}

void DryDelay::process (int channel, const float* input, float* output, int numSamples) noexcept
{
    if (delay == 0)
    {
        if (output != input)
            std::copy (input, input + numSamples, output);

        return;
    }

    // The line holds the last `delay` inputs; the oldest sits where the next
    // one goes, so each sample swaps with it.
    auto* line = lines.data() + static_cast<size_t> (channel) * static_cast<size_t> (delay);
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
