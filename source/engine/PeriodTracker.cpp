#include "PeriodTracker.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int lanes = 16;

/** The vertex of the parabola through (−1, a), (0, b), (1, c), as an offset in [−1, 1]. */
float vertexOffset (float a, float b, float c) noexcept
{
    const auto curvature = a - 2.0f * b + c;
    return curvature > 0.0f ? std::clamp (0.5f * (a - c) / curvature, -1.0f, 1.0f) : 0.0f;
}
} // namespace

int wholePeriodsOver (float period, int atLeast) noexcept
{
    if (period <= 1.0f)
        return atLeast;

    return static_cast<int> (std::lround (std::ceil (static_cast<float> (atLeast) / period) * period));
}

LagMatch bestLag (const TrackerKernels& kernels, const float* x, int windowLength, int shortest, int longest, float* scratch) noexcept
{
    LagMatch match;

    if (longest < shortest || windowLength <= 0)
        return match;

    const auto count = longest - shortest + 1;
    auto* sums = scratch;
    kernels.squaredDifferences (x, windowLength, shortest, count, sums);

    int best = 0;

    for (int i = 1; i < count; ++i)
        if (sums[i] < sums[best])
            best = i;

    auto offset = 0.0f;

    if (best > 0 && best + 1 < count)
        offset = vertexOffset (sums[best - 1], sums[best], sums[best + 1]);

    const auto lag = shortest + best;
    const auto whole = windowLength / TrackerKernels::maxLanes * TrackerKernels::maxLanes;
    auto energy = kernels.dot (x, x, whole) + kernels.dot (x + lag, x + lag, whole);

    for (int j = whole; j < windowLength; ++j)
        energy += x[j] * x[j] + x[j + lag] * x[j + lag];

    match.lag = static_cast<float> (lag) + offset;
    match.mismatch = energy > 0.0f ? sums[best] / energy : 1.0f;
    return match;
}

void PeriodTracker::prepare (double rate, int linesHold)
{
    sampleRate = rate;

    // A power of two near rate / 6000 (8 at 44.1 and 48 kHz, 16 at 96 kHz),
    // so that the boxcar is a tree of pairwise vector adds.
    const auto wanted = std::log2 (std::max (1.0, rate / 6000.0));
    decimation = 1 << std::clamp (static_cast<int> (std::lround (wanted)), 0, 5);
    const auto coarseRate = rate / decimation;

    // About 11 ms compared, every 21 ms (a grain's splice is matched to the
    // waveform where it lands, so the period only needs to be roughly current).
    window = std::max (32, static_cast<int> (std::lround (coarseRate * 0.0107)));
    hop = 2 * window;

    // One analysis decimates window + longestLag + 1 samples and one more for
    // the two-point average; the refinement reads whole periods (at most the
    // longest, or 64 samples' worth) and its lags. A warm start analyses a
    // hop further back too, or as far as the lines allow. Where the lines
    // cannot hold that for the longest period and half a hop (above 192 kHz),
    // the lowest pitch followed rises until they can.
    const auto reach = decimation / 2 + 2;
    int groups = 0, fineLength = 0;
    lowestFollowed = lowestFrequency;

    for (;;)
    {
        shortestPeriod = static_cast<float> (rate / highestFrequency);
        longestPeriod = static_cast<float> (rate / lowestFollowed);
        shortestLag = std::max (2, static_cast<int> (std::floor (shortestPeriod / static_cast<float> (decimation))));
        longestLag = static_cast<int> (std::ceil (longestPeriod / static_cast<float> (decimation))) + 1;

        groups = window + longestLag + 2;
        const auto longestFine = longestLag * decimation + reach + 1;
        fineLength = longestFine + 64 + longestFine + 1;
        history = std::max (groups * decimation, fineLength);

        if (history + hopFrames() / 2 <= linesHold || lowestFollowed > 0.25 * highestFrequency)
            break;

        lowestFollowed *= 1.05;
    }

    warmStartBack = std::max (0, std::min (hopFrames(), linesHold - history));

    boxcars.assign (static_cast<size_t> (groups + lanes), 0.0f);
    coarse.assign (static_cast<size_t> (groups + 2 * lanes), 0.0f);
    fineSegment.assign (static_cast<size_t> (fineLength + 2 * lanes), 0.0f);
    products.assign (static_cast<size_t> (longestLag + 1 + 2 * lanes), 0.0f);
    energies.assign (static_cast<size_t> (longestLag + 1 + 2 * lanes), 0.0f);
    difference.assign (static_cast<size_t> (longestLag + 1 + lanes), 0.0f);
    lagScratch.assign (static_cast<size_t> (2 * reach + 2 + 2 * lanes), 0.0f);
    kernels = TrackerKernels::forThisMachine();
    reset();
}

void PeriodTracker::reset() noexcept
{
    sinceAnalysis = 0;
    hopsSinceFullScan = 0;
    period = coarseLag = 0.0f;
    coarseDip = fineMismatch = 1.0f;
    tracking = false;
    voicedRun = unvoicedRun = 0;
    analyses = fullScans = 0;
}

void PeriodTracker::advance (const LineView& lines, int numFrames) noexcept
{
    sinceAnalysis += numFrames;

    if (sinceAnalysis >= hopFrames())
    {
        sinceAnalysis -= hopFrames();
        analyse (lines, 0);
    }
}

void PeriodTracker::warmStart (const LineView& lines) noexcept
{
    analyse (lines, warmStartBack);
    analyse (lines, 0);
    sinceAnalysis = 0;
}

void PeriodTracker::decimateInto (const LineView& view, int end) noexcept
{
    // The boxcar sums of the groups of `decimation` frames that end at `end`,
    // in whole stretches of the line (the group across its end added apart).
    const auto groups = window + longestLag + 2;
    const auto length = view.lineLength;
    const auto* left = view.lines[0];
    const auto* right = view.numChannels > 1 ? view.lines[1] : view.lines[0];
    auto* sums = boxcars.data();
    auto start = end - groups * decimation;

    while (start < 0)
        start += length;

    for (int done = 0; done < groups;)
    {
        const auto whole = std::min (groups - done, (length - start) / decimation);

        if (whole > 0)
        {
            kernels.boxcarSums (left + start, right + start, decimation, whole, sums + done);
            done += whole;
            start += whole * decimation;
        }
        else
        {
            auto sum = 0.0f;

            for (int i = 0; i < decimation; ++i)
            {
                const auto at = start + i < length ? start + i : start + i - length;
                sum += left[at] + right[at];
            }

            sums[done++] = sum;
            start += decimation;
        }

        if (start >= length)
            start -= length;
    }

    // The mean of two neighbouring groups, of the channels' mean: a boxcar
    // (nulls at multiples of the decimated rate) times a two-point average
    // (a null at its half), enough against aliasing for a coarse period
    // that the full rate refines.
    const auto scale = 0.25f / static_cast<float> (decimation);
    auto* x = coarse.data();

    for (int k = 0; k + 1 < groups; ++k)
        x[k] = (sums[k] + sums[k + 1]) * scale;
}

void PeriodTracker::energiesOf (int firstLag, int count) noexcept
{
    kernels.lagSums (coarse.data(), window, firstLag, count, products.data() + firstLag, energies.data() + firstLag);
}

float PeriodTracker::scanAll() noexcept
{
    // r(τ) = Σ x[j] x[j + τ] and the lagged windows' energies for every lag,
    // then the cumulative mean normalised difference d′(τ) = d(τ) τ / Σ d,
    // compared by cross-multiplying: one division at the end, not one a lag.
    energiesOf (1, longestLag);
    const auto* r = products.data();
    auto* d = difference.data();
    auto* cumulative = boxcars.data(); // free once decimated
    auto running = 0.0f;

    for (int lag = 1; lag <= longestLag; ++lag)
        d[lag] = std::max (0.0f, energies[0] + energies[static_cast<size_t> (lag)] - 2.0f * r[lag]);

    for (int lag = 1; lag <= longestLag; ++lag)
        cumulative[lag] = running += d[lag];

    // d′(a) < d′(b) without dividing (the sums are positive where compared).
    const auto below = [&] (int a, int b) { return d[a] * static_cast<float> (a) * cumulative[b] < d[b] * static_cast<float> (b) * cumulative[a]; };
    const auto normalised = [&] (int lag) { return cumulative[lag] > 0.0f ? d[lag] * static_cast<float> (lag) / cumulative[lag] : 1.0f; };

    // The first dip below the threshold, followed to its bottom; failing
    // that, the deepest one.
    constexpr float threshold = 0.2f;
    int best = -1;

    for (int lag = shortestLag; lag < longestLag; ++lag)
    {
        if (d[lag] * static_cast<float> (lag) < threshold * cumulative[lag])
        {
            while (lag + 1 < longestLag && below (lag + 1, lag))
                ++lag;

            best = lag;
            break;
        }
    }

    if (best < 0)
    {
        best = shortestLag;

        for (int lag = shortestLag + 1; lag < longestLag; ++lag)
            if (below (lag, best))
                best = lag;
    }

    coarseDip = normalised (best);
    return static_cast<float> (best) + vertexOffset (normalised (best - 1), coarseDip, normalised (best + 1));
}

bool PeriodTracker::scanNear (float& lag) noexcept
{
    // The normalised difference (e0 + eτ − 2 r(τ)) / (e0 + eτ) of one vector
    // of lags around the last period, and one around its half: a dip at the
    // half that the full scan's first-dip rule would take wins.
    constexpr int span = lanes;
    const auto centre = period / static_cast<float> (decimation);
    const auto firstAround = [this] (float c) { return std::clamp (static_cast<int> (std::lround (c)) - span / 2 + 1, 1, longestLag - span + 1); };
    const auto atPeriod = firstAround (centre);
    const auto atHalf = firstAround (0.5f * centre);

    struct Dip
    {
        int lag = -1;
        float depth = 2.0f;
    };

    const auto dipAround = [&] (int first, float* nd) -> Dip
    {
        energiesOf (first, span);
        const auto* r = products.data() + first;

        for (int k = 0; k < span; ++k)
        {
            const auto both = energies[0] + energies[static_cast<size_t> (first + k)];
            nd[k] = both > 0.0f ? std::max (0.0f, both - 2.0f * r[k]) / both : 1.0f;
        }

        // Only a dip inside the span counts: at its edge the minimum may lie outside.
        Dip dip;

        for (int k = 1; k + 1 < span; ++k)
            if (first + k >= shortestLag && nd[k] < dip.depth)
                dip = { k, nd[k] };

        if (dip.lag < 0 || nd[dip.lag - 1] < dip.depth || nd[dip.lag + 1] < dip.depth)
            return {};

        return dip;
    };

    float nd[2][span];
    const auto full = dipAround (atPeriod, nd[0]);
    const auto half = 0.5f * centre < static_cast<float> (shortestLag) ? Dip {} : dipAround (atHalf, nd[1]);

    const auto useHalf = half.lag >= 0 && half.depth < 0.2f;
    const auto& dip = useHalf ? half : full;

    if (dip.lag < 0 || dip.depth >= 0.25f)
        return false;

    const auto* d = nd[useHalf ? 1 : 0];
    coarseDip = dip.depth;
    lag = static_cast<float> ((useHalf ? atHalf : atPeriod) + dip.lag) + vertexOffset (d[dip.lag - 1], d[dip.lag], d[dip.lag + 1]);
    return true;
}

void PeriodTracker::analyse (const LineView& view, int framesBack) noexcept
{
    ++analyses;

    auto end = view.writePosition - framesBack;

    while (end < 0)
        end += view.lineLength;

    decimateInto (view, end);

    energiesOf (0, 1);

    // Silence, or no dip to refine (noise, chords): clearly unvoiced,
    // whatever the full rate would say.
    const auto unvoiced = [this]
    {
        fineMismatch = 1.0f;
        voicedRun = 0;
        ++unvoicedRun;
        tracking = false;
    };

    if (energies[0] < 1.0e-7f * static_cast<float> (window))
    {
        coarseDip = 1.0f;
        unvoiced();
        return;
    }

    // While a note is tracked, three hops in four look only near its period.
    float lag = 0.0f;
    const auto near = tracking && hopsSinceFullScan < 3 && scanNear (lag);

    if (near)
    {
        ++hopsSinceFullScan;
    }
    else
    {
        lag = scanAll();
        hopsSinceFullScan = 0;
        ++fullScans;
    }

    coarseLag = lag;

    if (coarseDip > 0.5f)
    {
        unvoiced();
        return;
    }

    // Refinement at the full rate around the coarse period, on the newest samples.
    const auto reach = decimation / 2 + 2;
    const auto guess = coarseLag * static_cast<float> (decimation);
    const auto shortest = std::max (2, static_cast<int> (std::floor (guess)) - reach);
    const auto longest = static_cast<int> (std::ceil (guess)) + reach;
    // Whole periods, so that a sharp edge of the waveform (a sawtooth's)
    // never sits at the window's border, where moving the lag would move
    // it in or out and fake a dip.
    const auto fineWindow = wholePeriodsOver (guess, 64);
    const auto fineLength = fineWindow + longest + 1;
    auto* y = fineSegment.data();

    // The channels' mean, in at most two stretches (the line's wrap).
    const auto* left = view.lines[0];
    const auto* right = view.numChannels > 1 ? view.lines[1] : view.lines[0];
    auto position = end - fineLength;

    while (position < 0)
        position += view.lineLength;

    for (int done = 0; done < fineLength;)
    {
        const auto count = std::min (fineLength - done, view.lineLength - position);
        auto* __restrict to = y + done;
        const auto* __restrict l = left + position;
        const auto* __restrict r = right + position;

        for (int i = 0; i < count; ++i)
            to[i] = 0.5f * (l[i] + r[i]);

        done += count;
        position = 0;
    }

    const auto fine = bestLag (kernels, y, fineWindow, shortest, longest, lagScratch.data());
    fineMismatch = fine.mismatch;

    const auto inRange = fine.lag >= shortestPeriod && fine.lag <= longestPeriod;
    const auto voiced = inRange && coarseDip < 0.25f && fineMismatch < 0.08f;
    const auto clearlyNot = fineMismatch > 0.4f;

    if (voiced)
    {
        unvoicedRun = 0;
        period = fine.lag;

        if (++voicedRun >= 2)
            tracking = true;
    }
    else
    {
        voicedRun = 0;

        if (++unvoicedRun >= 2 || clearlyNot)
            tracking = false;
    }
}
