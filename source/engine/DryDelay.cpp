/*
 * Delays each channel through its own stretch of one shared buffer, with a single write position
 * and fade counter for all channels. prepare() must size the buffer before a nonzero delay can be
 * set; setDelay() only starts a fade, which process() then carries out sample by sample.
 */
#include "DryDelay.h"

#include <algorithm>
#include <cmath>

void DryDelay::prepare (int numChannels, int longestDelay, int fadeSamples)
{
    numLines = std::max (0, numChannels);
    length = std::max (0, longestDelay);
    lines.resize (static_cast<size_t> (numLines) * static_cast<size_t> (length));
    fadeLength = std::max (0, fadeSamples);
    delay = length;
    reset();
}

void DryDelay::reset() noexcept
{
    std::fill (lines.begin(), lines.end(), 0.0f);
    position = 0;
    fadeDone = fadeLength;
}

void DryDelay::setDelay (int samples) noexcept
{
    samples = std::clamp (samples, 0, length);

    if (samples == delay)
        return;

    // A crossfade under way starts again from whichever delay is heard more.
    fadingFrom = fadeDone < fadeLength / 2 ? fadingFrom : delay;
    delay = samples;
    // With a fadeLength of 0 the new delay is heard at once.
    fadeDone = 0;
}

void DryDelay::process (const float* const* input, float* const* output, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, numLines);

    if (length == 0)
    {
        for (int c = 0; c < numChannels; ++c)
            if (output[c] != input[c])
                std::copy (input[c], input[c] + numSamples, output[c]);

        return;
    }

    const auto start = position;
    const auto startFade = fadeDone;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* line = lines.data() + static_cast<size_t> (c) * static_cast<size_t> (length);
        const auto* in = input[c];
        auto* out = output[c];
        // Each channel replays the block from the same position and fade step, so the channels
        // stay aligned.
        position = start;
        fadeDone = startFade;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = in[i];
            auto y = delayed (line, delay, x);

            // A raised cosine from the old delay to the new one.
            if (fadeDone < fadeLength)
            {
                const auto old = delayed (line, fadingFrom, x);
                // Counting up first makes the last step reach full gain: a fadeLength of 4 gives
                // about 0.15, 0.5, 0.85, 1.
                const auto gain = 0.5f - 0.5f * std::cos (3.1415927f * static_cast<float> (++fadeDone) / static_cast<float> (fadeLength));
                y = old + (y - old) * gain;
            }

            out[i] = y;
            // Stored after the reads, so a delay equal to length still finds the oldest sample in
            // this slot.
            line[position] = x;

            if (++position == length)
                position = 0;
        }
    }

    // No channel loop ran to move the shared state, so time advances here.
    if (numChannels == 0)
    {
        position = (start + numSamples) % length;
        fadeDone = std::min (fadeLength, startFade + numSamples);
    }
}
