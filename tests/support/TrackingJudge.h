#pragma once

#include "PlainPitchRatio.h"
#include "engine/ShifterKernels.h"

#include <cmath>

namespace testsupport
{
/** The pitch-tracking grain's runs rendered the obvious way, one frame at a
    time in plain float arithmetic: each frame's weight phase, the taps'
    delays moved by 1 − ratio (the glide's shift of that very frame through
    the library's power function), the input stored, two library cosines,
    the wrap by subtraction and a modulo, two interpolated reads and the
    blend. The engine, given this in place of its vector kernel
    (PitchShifter::setTrackingRunRenderer), follows the same policy, so its
    vector rendering must stay within a few ulps of the cosine of it. */
inline float renderTrackingRunFrameByFrame (const ShifterKernels::TrackingRun& run) noexcept
{
    auto write = run.firstWritePosition;
    const auto length = static_cast<float> (run.lineLength);
    auto moved = 0.0f;

    const auto tap = [&] (const float* line, float delay, float weight)
    {
        auto position = static_cast<float> (write) - delay;

        while (position < 0.0f)
            position += length;

        while (position >= length)
            position -= length;

        const auto index = static_cast<int> (position);
        const auto fraction = position - static_cast<float> (index);
        const auto next = (index + 1) % run.lineLength;
        return (line[index] + (line[next] - line[index]) * fraction) * weight;
    };

    for (int k = 0; k < run.numFrames; ++k)
    {
        auto phase = run.phase + static_cast<float> (k + 1) * run.step;

        if (phase >= 1.0f)
            phase = phase - 1.0f;

        if (run.glide != nullptr)
        {
            float shift = 0.0f;
            run.glide->take (&shift, 1);
            moved = moved + (1.0f - pitchRatio (shift));
        }
        else
        {
            moved = static_cast<float> (k + 1) * run.rate;
        }

        const auto halfCosine = 0.5f * std::cos (phase * 6.2831855f);
        const auto delayA = run.delayA + moved, delayB = run.delayB + moved;

        for (int c = 0; c < run.numChannels; ++c)
        {
            auto* line = run.lines[c];
            const auto x = run.input[c][run.first + k];
            const auto dry = run.dry[c][run.first + k];

            if (run.storeInput)
            {
                line[write] = x;

                if (write == 0)
                    line[run.lineLength] = x;
            }

            const auto a = tap (line, delayA, 0.5f + halfCosine);
            const auto b = tap (line, delayB, 0.5f - halfCosine);
            run.out[c][run.first + k] = (a + b - dry) * run.mix + dry;
        }

        if (++write == run.lineLength)
            write = 0;
    }

    return moved;
}
} // namespace testsupport
