#include "Measures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace testsupport
{
double largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    const auto at = whereLargestStep (x, from, to);
    return at == 0 ? 0.0 : std::abs (static_cast<double> (x[at]) - x[at - 1]);
}

size_t whereLargestStep (const std::vector<float>& x, size_t from, size_t to)
{
    size_t at = 0;
    auto largest = -1.0;

    for (auto i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
    {
        if (const auto step = std::abs (static_cast<double> (x[i]) - x[i - 1]); step > largest)
        {
            largest = step;
            at = i;
        }
    }

    return at;
}

double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;

    for (auto i = from; i < to; ++i)
        sum += static_cast<double> (x[i]) * x[i];

    return 10.0 * std::log10 (sum / static_cast<double> (std::max<size_t> (1, to - from)) + 1.0e-30);
}

double cleanSineStepAround (const std::vector<float>& x, size_t at, double sampleRate)
{
    std::vector<double> crossings;

    for (auto i = std::max<size_t> (at, 2001) - 2000; i < std::min (at + 2000, x.size()); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back (static_cast<double> (i - 1) + x[i - 1] / (static_cast<double> (x[i - 1]) - x[i]));

    auto frequency = 0.0;

    for (size_t k = 1; k < crossings.size(); ++k)
        if (crossings[k - 1] <= static_cast<double> (at) && crossings[k] > static_cast<double> (at))
            frequency = sampleRate / (crossings[k] - crossings[k - 1]);

    if (frequency <= 0.0)
        return 0.0;

    const auto reach = static_cast<size_t> (1.5 * sampleRate / frequency);
    auto amplitude = 0.0;

    for (auto i = at - std::min (at, reach); i <= std::min (at + reach, x.size() - 1); ++i)
        amplitude = std::max (amplitude, std::abs (static_cast<double> (x[i])));

    return 2.0 * amplitude * std::sin (std::numbers::pi * frequency / sampleRate);
}

double swellCentre (const std::vector<float>& x, double frequency, double sampleRate, size_t from, size_t to, int window)
{
    const auto amplitude = [&] (size_t centre)
    {
        std::complex<double> sum;
        auto weights = 0.0;

        for (int k = 0; k < window; ++k)
        {
            const auto n = centre - static_cast<size_t> (window / 2) + static_cast<size_t> (k);
            const auto w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * k / window);
            sum += w * static_cast<double> (x[n]) * std::polar (1.0, -2.0 * std::numbers::pi * frequency * static_cast<double> (n) / sampleRate);
            weights += w;
        }

        return 2.0 * std::abs (sum) / weights;
    };

    const auto level = 0.5 * (amplitude (from) + amplitude (to));
    auto sum = 0.0, weighted = 0.0;

    for (auto n = from; n < to; n += 4)
    {
        const auto dip = std::max (0.0, level - amplitude (n));
        sum += dip;
        weighted += dip * static_cast<double> (n);
    }

    return sum > 0.0 ? weighted / sum : -1.0;
}
} // namespace testsupport
