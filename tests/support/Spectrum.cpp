/*
 * Measures pitch and level in rendered audio by three routes: Goertzel filters for chosen
 * frequencies, a zero-padded transform for the lines around a target, and the timing of zero
 * crossings for pitch over time. The contours from the last route go to contourError, which
 * compares two of them. The windows divide by the length less one, so the spectral functions need
 * at least two samples.
 */
#include "Spectrum.h"

#include "engine/PitchShifter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace testsupport
{
namespace
{
    std::vector<double> hannWindowed (const float* samples, int numSamples)
    {
        std::vector<double> windowed (static_cast<size_t> (numSamples));

        // Falls to zero at both ends and reaches 1 in the middle, which keeps the cut edges from
        // spreading power over other frequencies.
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
            // A resonator tuned to the frequency; its last two states are all that the power
            // needs.
            const auto s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }

        // Rounding can push a tiny power just below zero, hence the clamp. The result is not
        // divided by the length, so only stretches of equal length compare directly.
        return std::max (0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2);
    }

    /** In-place radix-2 transform of a power-of-two-long array. */
    void transform (std::vector<std::complex<double>>& a)
    {
        const auto n = a.size();

        // Puts the array in bit-reversed order. j counts with its carry running from the top bit
        // down: for n = 8 it goes 4, 2, 6, 1, 5, 3, 7. Swapping only when i < j keeps a pair from
        // being swapped back.
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            auto bit = n >> 1;

            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;

            j ^= bit;

            if (i < j)
                std::swap (a[i], a[j]);
        }

        // Each pass joins neighbouring transforms of half the length into one, until a single one
        // spans the array.
        for (size_t length = 2; length <= n; length <<= 1)
        {
            const auto half = length / 2;
            std::vector<std::complex<double>> twiddles (half);

            for (size_t k = 0; k < half; ++k)
                twiddles[k] = std::polar (1.0, -2.0 * std::numbers::pi * static_cast<double> (k) / static_cast<double> (length));

            for (size_t i = 0; i < n; i += length)
            {
                for (size_t k = 0; k < half; ++k)
                {
                    // Both values are copied before either slot is overwritten.
                    const auto u = a[i + k], v = a[i + k + half] * twiddles[k];
                    a[i + k] = u + v;
                    a[i + k + half] = u - v;
                }
            }
        }
    }

    /** Where the parabola through three neighbouring values peaks, as an offset from the middle one. */
    double vertexOffset (double a, double b, double c)
    {
        // For 1, 3, 2 the curvature is -3 and the offset 0.17, towards the larger neighbour.
        // Without a downward curve there is no peak, and the middle stands.
        const auto curvature = a - 2.0 * b + c;
        return curvature < 0.0 ? 0.5 * (a - c) / curvature : 0.0;
    }

    double scan (const std::vector<double>& windowed, double sampleRate, double from, double to, double step)
    {
        auto best = from;
        // Lies below any power, so the first frequency is taken even in silence; on a tie the
        // lower frequency stays.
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
    // Two passes save work: over a range of 1000 Hz they take about 1100 filters, where 0.02 Hz
    // steps throughout would take 50000.
    const auto coarse = scan (windowed, sampleRate, low, high, 1.0);
    return scan (windowed, sampleRate, coarse - 1.0, coarse + 1.0, 0.02);
}

double grainRate (double ratio, double sampleRate)
{
    // A ratio of 1 gives 0. With grains of 2048 samples at 48 kHz, a ratio of 1.5 would give 0.5 ×
    // 48000 / 2048 = 11.7 Hz.
    return std::abs (1.0 - ratio) * sampleRate / PitchShifter::windowLengthFor (sampleRate);
}

LinesNear linesNear (const float* samples, int numSamples, double sampleRate, double target, double span)
{
    size_t size = 1;

    // The transform needs a power of two: 48000 samples give 262144, or bins 0.18 Hz apart at 48
    // kHz.
    while (size < 4 * static_cast<size_t> (numSamples))
        size <<= 1;

    std::vector<std::complex<double>> spectrum (size);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = 2.0 * std::numbers::pi * i / (numSamples - 1);
        // This window's side lobes lie about 92 dB down, so a weak line is not buried under those
        // of a strong one.
        const auto window = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        spectrum[static_cast<size_t> (i)] = window * samples[i];
    }

    transform (spectrum);

    std::vector<double> db (size / 2);

    // The small addend keeps the logarithm finite: an empty bin reads -300 dB.
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 10.0 * std::log10 (std::norm (spectrum[k]) + 1.0e-30);

    const auto bin = sampleRate / static_cast<double> (size);
    // For a target of 1000 Hz and a span of 0.3 the search covers 700 to 1300 Hz. The limits, with
    // high itself left out of the loops, keep the neighbours k - 1 and k + 1 inside db.
    const auto low = std::max<size_t> (1, static_cast<size_t> ((1.0 - span) * target / bin));
    const auto high = std::min (db.size() - 1, static_cast<size_t> ((1.0 + span) * target / bin));
    auto best = low;

    for (auto k = low; k < high; ++k)
        if (db[k] > db[best])
            best = k;

    LinesNear lines;
    lines.frequency = (static_cast<double> (best) + vertexOffset (db[best - 1], db[best], db[best + 1])) * bin;
    lines.cents = 1200.0 * std::log2 (lines.frequency / target);

    // The window's main lobe spans ±4 bins of the unpadded length.
    const auto lobe = static_cast<size_t> (std::ceil (4.0 * static_cast<double> (size) / numSamples)) + 1;

    for (auto k = low + 1; k < high; ++k)
    {
        // Skips the strongest line's own lobe, 22 bins to either side for 48000 samples padded to
        // 262144. Written as sums because a difference of unsigned indices would wrap.
        if (k + lobe > best && k < best + lobe)
            continue;

        // Only local peaks count, so the slope of a line outside the range is not taken for a
        // line; the uneven comparison counts a top of two equal bins once.
        if (db[k] > db[k - 1] && db[k] >= db[k + 1] && db[k] - db[best] > lines.otherDb)
        {
            lines.otherDb = db[k] - db[best];
            lines.otherFrequency = (static_cast<double> (k) + vertexOffset (db[k - 1], db[k], db[k + 1])) * bin;
        }
    }

    return lines;
}

std::vector<double> pitchContour (const float* samples, int numSamples, double sampleRate, int hop, int smoothing)
{
    std::vector<double> times, frequencies;
    auto last = -1.0;

    for (int i = 1; i < numSamples; ++i)
    {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            // A straight line between the two samples: -0.1 followed by 0.3 crosses a quarter of
            // the way along.
            const auto t = (i - 1) + samples[i - 1] / (static_cast<double> (samples[i - 1]) - samples[i]);

            if (last >= 0.0)
            {
                times.push_back (0.5 * (t + last));
                frequencies.push_back (sampleRate / (t - last));
            }

            last = t;
        }
    }

    std::vector<double> contour;

    if (times.size() < 2)
        return contour;

    // The periods' frequencies interpolated sample by sample, then a moving
    // average, taken every hop samples.
    size_t k = 0;
    auto sum = 0.0;
    std::vector<double> perSample (static_cast<size_t> (numSamples));

    for (int i = 0; i < numSamples; ++i)
    {
        // k only moves forward and stops at the last pair, so k + 1 stays valid. The clamp below
        // holds the first and last frequencies flat beyond the outer midpoints.
        while (k + 2 < times.size() && times[k + 1] < i)
            ++k;

        const auto a = std::clamp ((i - times[k]) / (times[k + 1] - times[k]), 0.0, 1.0);
        const auto value = frequencies[k] + a * (frequencies[k + 1] - frequencies[k]);
        perSample[static_cast<size_t> (i)] = value;
        sum += value;

        // Drops the sample that has left the window, so sum covers the latest smoothing values.
        if (i >= smoothing)
            sum -= perSample[static_cast<size_t> (i - smoothing)];

        // Waits for a full window: with smoothing 100 and hop 10, points come at i = 99, 109, 119.
        // The mean is taken in Hz and then turned into cents.
        if (i + 1 >= smoothing && (i + 1 - smoothing) % hop == 0)
            contour.push_back (1200.0 * std::log2 (sum / smoothing));
    }

    return contour;
}

double contourError (const std::vector<double>& contour, const std::vector<double>& reference, double offset, int maxLag)
{
    // Returned as it is when no lag pairs any points.
    auto best = 1.0e30;

    for (int lag = 0; lag <= maxLag; ++lag)
    {
        auto sum = 0.0;
        size_t count = 0;

        for (size_t i = 0; i < contour.size(); ++i)
        {
            // With maxLag 5 and lag 3, contour[0] meets reference[2]; a larger lag means that the
            // contour trails further behind.
            const auto j = static_cast<long> (i) + maxLag - lag;

            if (j < 0 || j >= static_cast<long> (reference.size()))
                continue;

            const auto error = contour[i] - reference[static_cast<size_t> (j)] - offset;
            sum += error * error;
            ++count;
        }

        // Divides by the pairs found, so lags with fewer overlapping points compare fairly with
        // the rest.
        if (count > 0)
            best = std::min (best, std::sqrt (sum / static_cast<double> (count)));
    }

    return best;
}
} // namespace testsupport
