#pragma once

#include <vector>

/** A whole-sample delay for the dry path, one circular line per channel.

    prepare() sizes the lines for the longest delay asked for (the only
    allocation); process() then delays blocks of any length, reading each
    input sample before it writes the output, so the two may be the same
    memory. A new delay set while playing is reached by a crossfade from
    the old one, so the dry signal does not jump. */
class DryDelay
{
public:
    DryDelay() = default;
    DryDelay (const DryDelay&) = delete;
    DryDelay& operator= (const DryDelay&) = delete;

    /** Sizes and clears the lines for delays up to longestDelay samples (0
        or more); a change of delay is crossfaded over fadeSamples. The delay
        becomes longestDelay. */
    void prepare (int numChannels, int longestDelay, int fadeSamples = 0);

    /** Clears what the lines hold and ends a crossfade, keeping the storage:
        the delay set is then heard at once. */
    void reset() noexcept;

    /** From the next sample processed on; clamped to [0, longestDelay]. */
    void setDelay (int samples) noexcept;
    int getDelay() const noexcept { return delay; }

    /** Writes numSamples of each channel's input, delayed, to output. */
    void process (const float* const* input, float* const* output, int numChannels, int numSamples) noexcept;

private:
    /** The sample `samples` before the current one, x, of a line. */
    float delayed (const float* line, int samples, float x) const noexcept
    {
        if (samples == 0)
            return x;

        const auto index = position - samples;
        return line[index < 0 ? index + length : index];
    }

    /** The lines, one after the other, each `length` samples long. */
    std::vector<float> lines;
    int numLines = 0, length = 0, position = 0;
    int delay = 0, fadingFrom = 0, fadeLength = 0, fadeDone = 0;
};
