// The period tracker's kernels, compiled once per instruction set (this file
// includes itself through foreach_target.h).

#undef HWY_TARGET_INCLUDE
// The path is relative to the include root, since foreach_target.h includes it again for each
// further target.
#define HWY_TARGET_INCLUDE "engine/TrackerKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "TrackerKernels.h"

// Computes the sums a period search runs on: squared differences, products and energies over a
// range of lags, a dot product, and block sums that decimate two channels into one. Each pass over
// the file compiles the same functions into a namespace of its own target, and
// kernelsForThisTarget() gathers their addresses in a table. The part under HWY_ONCE is compiled a
// single time and picks the table for the processor at run time. The kernels keep no state, so
// they can be called in any order.
HWY_BEFORE_NAMESPACE();

namespace zelbrin_tracker_kernels::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using DF = hn::CappedTag<float, TrackerKernels::maxLanes>;

// The sums run over the lags, a vector of lags at a time, so each step is
// one broadcast, one unaligned load and a multiply-add: no reductions.
static void squaredDifferences (const float* HWY_RESTRICT x, int windowLength, int firstLag, int count, float* HWY_RESTRICT sums) noexcept
{
    const DF df;
    const auto n = static_cast<int> (hn::Lanes (df));

    // Whole vectors are stored even when count is not a multiple of n, so sums needs room for
    // count rounded up: with 8 lanes and count 10, k takes 0 and 8 and 16 sums are written.
    for (int k = 0; k < count; k += n)
    {
        // Four sums, so the multiply-adds' latency overlaps.
        auto a0 = hn::Zero (df), a1 = hn::Zero (df), a2 = hn::Zero (df), a3 = hn::Zero (df);
        const float* lagged = x + firstLag + k;
        int j = 0;

        for (; j + 4 <= windowLength; j += 4)
        {
            const auto d0 = hn::Sub (hn::Set (df, x[j]), hn::LoadU (df, lagged + j));
            const auto d1 = hn::Sub (hn::Set (df, x[j + 1]), hn::LoadU (df, lagged + j + 1));
            const auto d2 = hn::Sub (hn::Set (df, x[j + 2]), hn::LoadU (df, lagged + j + 2));
            const auto d3 = hn::Sub (hn::Set (df, x[j + 3]), hn::LoadU (df, lagged + j + 3));
            a0 = hn::MulAdd (d0, d0, a0);
            a1 = hn::MulAdd (d1, d1, a1);
            a2 = hn::MulAdd (d2, d2, a2);
            a3 = hn::MulAdd (d3, d3, a3);
        }

        // The up to three samples left over go into a0 alone; a window of 10 leaves j = 8 and 9.
        for (; j < windowLength; ++j)
        {
            const auto d = hn::Sub (hn::Set (df, x[j]), hn::LoadU (df, lagged + j));
            a0 = hn::MulAdd (d, d, a0);
        }

        hn::StoreU (hn::Add (hn::Add (a0, a1), hn::Add (a2, a3)), df, sums + k);
    }
}

// Only the lagged window's energy is summed, as the unlagged one is the same for every lag. Both
// outputs are written in whole vectors, so each needs room for count rounded up to the lane count.
static void lagSums (const float* HWY_RESTRICT x, int windowLength, int firstLag, int count, float* HWY_RESTRICT products, float* HWY_RESTRICT energies) noexcept
{
    const DF df;
    const auto n = static_cast<int> (hn::Lanes (df));

    for (int k = 0; k < count; k += n)
    {
        // Two sums of each, so the multiply-adds' latency overlaps.
        auto p0 = hn::Zero (df), p1 = hn::Zero (df), e0 = hn::Zero (df), e1 = hn::Zero (df);
        const float* lagged = x + firstLag + k;
        int j = 0;

        for (; j + 2 <= windowLength; j += 2)
        {
            const auto y0 = hn::LoadU (df, lagged + j), y1 = hn::LoadU (df, lagged + j + 1);
            p0 = hn::MulAdd (hn::Set (df, x[j]), y0, p0);
            p1 = hn::MulAdd (hn::Set (df, x[j + 1]), y1, p1);
            e0 = hn::MulAdd (y0, y0, e0);
            e1 = hn::MulAdd (y1, y1, e1);
        }

        for (; j < windowLength; ++j)
        {
            const auto y = hn::LoadU (df, lagged + j);
            p0 = hn::MulAdd (hn::Set (df, x[j]), y, p0);
            e0 = hn::MulAdd (y, y, e0);
        }

        hn::StoreU (hn::Add (p0, p1), df, products + k);
        hn::StoreU (hn::Add (e0, e1), df, energies + k);
    }
}

static float dot (const float* HWY_RESTRICT a, const float* HWY_RESTRICT b, int count) noexcept
{
    const DF df;
    const auto n = static_cast<int> (hn::Lanes (df));
    auto sum = hn::Zero (df);

    // There is no tail loop: a count that is not a multiple of the lane count would add products
    // from past the end. A multiple of maxLanes suits every target, as lane counts are powers of
    // two up to 16.
    for (int i = 0; i < count; i += n)
        sum = hn::MulAdd (hn::LoadU (df, a + i), hn::LoadU (df, b + i), sum);

    return hn::GetLane (hn::SumOfLanes (df, sum));
}

#if HWY_TARGET != HWY_SCALAR
/** Vectors of boxcar sums for one factor (2^levels), unrolled: `factor`
    vectors of frames give a vector of sums, adjacent lanes added pairwise
    (even lanes plus odd lanes, order kept) until each lane holds a group. */
HWY_INLINE hn::Vec<DF> pairSums (hn::Vec<DF> lo, hn::Vec<DF> hi)
{
    const DF df;
    // With four lanes, lo = 0 1 2 3 and hi = 4 5 6 7 give 0+1, 2+3, 4+5, 6+7.
    return hn::Add (hn::ConcatEven (df, hi, lo), hn::ConcatOdd (df, hi, lo));
}

// Returns how many sums were written, a multiple of the lane count; the caller has to finish the
// rest.
template <int levels>
HWY_INLINE int boxcarVectors (const float* HWY_RESTRICT left, const float* HWY_RESTRICT right, int count, float* HWY_RESTRICT sums)
{
    constexpr int factor = 1 << levels;
    const DF df;
    const auto n = static_cast<int> (hn::Lanes (df));
    int k = 0;

    // Only full vectors of sums are made, so no frame past the last group is read.
    for (; k + n <= count; k += n)
    {
        const auto* l = left + static_cast<size_t> (k) * factor;
        const auto* r = right + static_cast<size_t> (k) * factor;
        const auto v = [&] (int j) { return hn::Add (hn::LoadU (df, l + j * n), hn::LoadU (df, r + j * n)); };

        if constexpr (factor == 8)
        {
            // The usual factor (44.1 and 48 kHz), spelt out so that it stays in registers.
            const auto a = pairSums (pairSums (v (0), v (1)), pairSums (v (2), v (3)));
            const auto b = pairSums (pairSums (v (4), v (5)), pairSums (v (6), v (7)));
            hn::StoreU (pairSums (a, b), df, sums + k);
        }
        else
        {
            hn::Vec<DF> w[factor];

            for (int j = 0; j < factor; ++j)
                w[j] = v (j);

            // Halving in place works because w[j] is written only after the pair it came from, and
            // later pairs lie further on. For factor 4, four vectors become two, then one; for
            // factor 1 the loop is skipped.
            for (int width = factor; width > 1; width /= 2)
                for (int j = 0; j < width / 2; ++j)
                    w[j] = pairSums (w[2 * j], w[2 * j + 1]);

            hn::StoreU (w[0], df, sums + k);
        }
    }

    return k;
}
#endif

static void boxcarSums (const float* HWY_RESTRICT left, const float* HWY_RESTRICT right, int factor, int count, float* HWY_RESTRICT sums) noexcept
{
    int k = 0;

#if HWY_TARGET != HWY_SCALAR
    switch (factor)
    {
        case 1: k = boxcarVectors<0> (left, right, count, sums); break;
        case 2: k = boxcarVectors<1> (left, right, count, sums); break;
        case 4: k = boxcarVectors<2> (left, right, count, sums); break;
        case 8: k = boxcarVectors<3> (left, right, count, sums); break;
        case 16: k = boxcarVectors<4> (left, right, count, sums); break;
        case 32: k = boxcarVectors<5> (left, right, count, sums); break;
        default: break;
    }
#endif

    // Finishes what the vectors left, or does everything for a factor without a case or on the
    // scalar target. With 8 lanes, count 10 and factor 4, it sums frames 32 to 35 and 36 to 39. It
    // adds in sequence rather than pairwise, so rounding can differ slightly from the vector path.
    for (; k < count; ++k)
    {
        auto sum = 0.0f;

        for (int i = k * factor; i < (k + 1) * factor; ++i)
            sum += left[i] + right[i];

        sums[k] = sum;
    }
}

static TrackerKernels kernelsForThisTarget()
{
    TrackerKernels kernels;
    kernels.squaredDifferences = &squaredDifferences;
    kernels.lagSums = &lagSums;
    kernels.dot = &dot;
    kernels.boxcarSums = &boxcarSums;
    return kernels;
}
} // namespace zelbrin_tracker_kernels::HWY_NAMESPACE

HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zelbrin_tracker_kernels
{
// Builds the table of per-target pointers that the dispatch below indexes; only this function
// needs exporting, as it hands out the others.
HWY_EXPORT (kernelsForThisTarget);
} // namespace zelbrin_tracker_kernels

// The target is chosen once per call here; the returned pointers then lead straight to that
// target's kernels with no further dispatch.
TrackerKernels TrackerKernels::forThisMachine() noexcept { return HWY_DYNAMIC_DISPATCH (zelbrin_tracker_kernels::kernelsForThisTarget)(); }

#endif
