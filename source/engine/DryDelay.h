#pragma once

#include <vector>

/** A whole-sample delay for the dry path, one circular line per channel.

    prepare() sizes the lines (the only allocation); process() then delays a
    block of any length by the prepared number of samples, reading its input
    before it writes the output, so the two may be the same memory. */
class DryDelay
{
public:
    DryDelay() = default;
    DryDelay (const DryDelay&) = delete;
    DryDelay& operator= (const DryDelay&) = delete;

    /** Sizes and clears the lines for a delay of the given number of samples (0 or more). */
    void prepare (int numChannels, int delaySamples);

    /** Clears what the lines hold, keeping their storage. */
    void reset() noexcept;

    int getDelay() const noexcept { return delay; }

    /** Writes numSamples of one channel's input, delayed, to output. */
    void process (int channel, const float* input, float* output, int numSamples) noexcept;

private:
    /** The lines, one after the other, each `delay` samples long. */
    std::vector<float> lines;
    int delay = 0;
    std::vector<int> positions;
};
