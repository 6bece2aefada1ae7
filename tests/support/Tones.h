#pragma once

// Test tones as plain samples, with nothing but the standard library, so
// that the engine's tests use them too.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace testsupport::tones
{
using Signal = std::vector<float>;

inline Signal sine (double frequency, double sampleRate, int numSamples, double amplitude = 0.5)
{
    Signal x (static_cast<size_t> (std::max (0, numSamples)));

    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * frequency * static_cast<double> (i) / sampleRate));

    return x;
}

/** A band-limited sawtooth: the harmonics below 20 kHz (and below half the
    rate), each 1/k of the first. */
inline Signal sawtooth (double frequency, double sampleRate, int numSamples, double amplitude = 0.3)
{
    Signal x (static_cast<size_t> (std::max (0, numSamples)), 0.0f);

    for (int k = 1; k * frequency < std::min (20000.0, 0.5 * sampleRate); ++k)
    {
        // A rotating phasor, renormalised now and then, is far faster than a sine a sample.
        const auto step = 2.0 * std::numbers::pi * frequency * k / sampleRate;
        const auto level = amplitude * 2.0 / std::numbers::pi / k;
        double re = 1.0, im = 0.0;
        const auto c = std::cos (step), s = std::sin (step);

        for (size_t i = 0; i < x.size(); ++i)
        {
            x[i] += static_cast<float> (level * im);
            const auto nextRe = re * c - im * s;
            im = re * s + im * c;
            re = nextRe;

            if ((i & 4095) == 4095)
            {
                const auto norm = std::hypot (re, im);
                re /= norm;
                im /= norm;
            }
        }
    }

    return x;
}

/** A sine whose pitch swings ±cents around `frequency` at `rate` Hz. */
inline Signal vibrato (double frequency, double sampleRate, int numSamples, double cents = 30.0, double rate = 5.5, double amplitude = 0.5)
{
    Signal x (static_cast<size_t> (std::max (0, numSamples)));
    auto phase = 0.0;

    for (size_t i = 0; i < x.size(); ++i)
    {
        const auto t = static_cast<double> (i) / sampleRate;
        x[i] = static_cast<float> (amplitude * std::sin (phase));
        phase += 2.0 * std::numbers::pi * frequency * std::pow (2.0, cents / 1200.0 * std::sin (2.0 * std::numbers::pi * rate * t)) / sampleRate;
    }

    return x;
}

inline Signal whiteNoise (int numSamples, double amplitude = 0.3, unsigned seed = 1)
{
    std::minstd_rand random (seed);
    std::uniform_real_distribution<double> uniform (-amplitude, amplitude);
    Signal x (static_cast<size_t> (std::max (0, numSamples)));

    for (auto& v : x)
        v = static_cast<float> (uniform (random));

    return x;
}

/** The signal with a swell around sample `centre`: its level dips by
    `depth` and comes back on a raised cosine `halfLength` samples either
    side, a mark that comes out of a shifter as late as its delay. */
inline Signal withSwell (Signal x, size_t centre, int halfLength = 960, double depth = 0.2)
{
    for (int k = -halfLength; k <= halfLength; ++k)
        if (const auto i = static_cast<long> (centre) + k; i >= 0 && i < static_cast<long> (x.size()))
            x[static_cast<size_t> (i)] *= static_cast<float> (1.0 - 0.5 * depth * (1.0 + std::cos (std::numbers::pi * k / halfLength)));

    return x;
}

/** The sum of signals of the same length. */
inline Signal mixed (const std::vector<Signal>& parts)
{
    Signal sum (parts.empty() ? 0 : parts.front().size(), 0.0f);

    for (const auto& part : parts)
        std::transform (sum.begin(), sum.end(), part.begin(), sum.begin(), [] (float a, float b) { return a + b; });

    return sum;
}
} // namespace testsupport::tones
