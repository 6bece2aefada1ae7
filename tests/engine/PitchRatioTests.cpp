#include "engine/ShifterKernels.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

// The shifter's phase moves by (1 − ratio) / window every sample, so a ratio
// one ulp away from the plain loop's powf would drift it, and every read
// after it, for good. So the vector power function must give glibc's powf
// float for every shift the parameters can reach, from −25 to +25 semitones,
// on every instruction set. The suite checks every 13th float of that range
// (each binade alike; every 997th in debug builds); ZELBRIN_EVERY_RATIO=1 in
// the environment checks all 2.2 billion (about a minute in Release). Where
// the C library is not glibc its powf rounds otherwise now and then; there
// every instruction set must give what the scalar build gives.
TEST (PitchRatios, AreTheLibraryPowerFunctionsForEveryReachableShift)
{
    std::vector<std::pair<int64_t, ShifterKernels>> targets;

    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest (target);
        targets.emplace_back (target, ShifterKernels::forThisMachine());
    }

#ifndef __GLIBC__
    hwy::SetSupportedTargetsForTest (HWY_SCALAR);
    const auto scalar = ShifterKernels::forThisMachine();
#endif
    hwy::SetSupportedTargetsForTest (0);

#ifdef NDEBUG
    const auto* everyRatio = std::getenv ("ZELBRIN_EVERY_RATIO");
    const auto every = everyRatio != nullptr && std::string_view (everyRatio) == "1";
    const uint32_t stride = every ? 1 : 13;
#else
    constexpr uint32_t stride = 997;
#endif

    const auto largestBits = std::bit_cast<uint32_t> (25.0f);
    constexpr int batch = 4096;
    std::vector<float> semitones (batch), expected (batch), ratios (batch);
    std::vector<long> mismatches (targets.size());
    long checked = 0;

    for (const auto sign : { 0u, 0x80000000u })
    {
        for (uint32_t bits = 0; bits <= largestBits;)
        {
            int count = 0;

            for (; count < batch && bits <= largestBits; ++count, bits += stride)
            {
                semitones[(size_t) count] = std::bit_cast<float> (bits | sign);
#ifdef __GLIBC__
                expected[(size_t) count] = std::pow (2.0f, semitones[(size_t) count] / 12.0f);
#endif
            }

#ifndef __GLIBC__
            scalar.pitchRatios (semitones.data(), expected.data(), count);
#endif

            for (size_t t = 0; t < targets.size(); ++t)
            {
                targets[t].second.pitchRatios (semitones.data(), ratios.data(), count);

                for (int i = 0; i < count; ++i)
                {
                    if (std::bit_cast<uint32_t> (ratios[(size_t) i]) != std::bit_cast<uint32_t> (expected[(size_t) i]) && mismatches[t]++ < 5)
                    {
                        ADD_FAILURE() << hwy::TargetName (targets[t].first) << ": 2^(" << semitones[(size_t) i] << " / 12) gave "
                                      << ratios[(size_t) i] << ", the library " << expected[(size_t) i];
                    }
                }
            }

            checked += count;
        }
    }

    std::cout << checked << " shifts checked on";
    for (const auto& [target, kernels] : targets)
        std::cout << " " << hwy::TargetName (target);
    std::cout << "\n";
}
