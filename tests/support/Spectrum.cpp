#include "Spectrum.h"

#include "engine/PitchShifter.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace testsupport
{
namespace
{
    std::vector<double> hannWindowed (const float* samples, int numSamples)
    {
        std::vector<double> windowed (static_cast<size_t> (numSamples));

        for (int i = 0; i < numSamples; ++i)
            windowed[static_cast<size_t> (i)] = samples[i] * (0.5 - 0.5 * std::cos ((2.0 * std::numbers::pi) * i / (numSamples - 1)));

        return windowed;
    }

    double goertzelPower (const std::vector<double>& windowed, double frequency, double sampleRate)
    {
        const auto coefficient = 2.0 * std::cos ((2.0 * std::numbers::pi) * frequency / sampleRate);
        double s1 = 0.0, s2 = 0.0;

        for (auto x : windowed)
        {
            const auto s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }

        return std::max (0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2);
    }

    double scan (const std::vector<double>& windowed, double sampleRate, double from, double to, double step)
    {
        auto best = from;
        auto bestPower = -1.0;

        for (auto f = from; f <= to; f += step)
        {
            if (const auto power = goertzelPower (windowed, f, sampleRate); power > bestPower)
            {
                bestPower = power;
                best = f;
            }
        }

        return best;
    }
} // namespace

double powerAt (const float* samples, int numSamples, double frequency, double sampleRate)
{
    return goertzelPower (hannWindowed (samples, numSamples), frequency, sampleRate);
}

double strongestFrequency (const float* samples, int numSamples, double sampleRate, double low, double high)
{
    const auto windowed = hannWindowed (samples, numSamples);
    const auto coarse = scan (windowed, sampleRate, low, high, 1.0);
    return scan (windowed, sampleRate, coarse - 1.0, coarse + 1.0, 0.02);
}

double grainRate (double ratio, double sampleRate)
{
    return std::abs (1.0 - ratio) * sampleRate / PitchShifter::windowLengthFor (sampleRate);
}
} // namespace testsupport
