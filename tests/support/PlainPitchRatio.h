#pragma once

#include "engine/ShifterKernels.h"

#include <array>
#include <cmath>

namespace testsupport
{
/** 2^(semitones / 12) as the processor works it out. With glibc that is the
    C library's powf, whose results the processor's vector power function
    reproduces (PitchRatios.* checks every shift the parameters reach). Other
    C libraries round their powf differently now and then, and one ulp of
    ratio moves the grain phase for good, so there the processor's own power
    function, for the instruction set now chosen, stands in. */
inline float pitchRatio (float semitones)
{
#ifdef __GLIBC__
    return std::pow (2.0f, semitones / 12.0f);
#else
    // The kernel works on whole vectors.
    std::array<float, ShifterKernels::maxLanes> shifts {}, ratios {};
    shifts[0] = semitones;
    ShifterKernels::forThisMachine().pitchRatios (shifts.data(), ratios.data(), 1);
    return ratios[0];
#endif
}
} // namespace testsupport
