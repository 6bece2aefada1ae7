// The block engine's vector kernels. Highway compiles this file once for each
// instruction set (it includes itself through foreach_target.h) and
// ShifterKernels::forThisMachine() picks the best one at run time.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/ShifterKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "ShifterKernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifndef ZELBRIN_SHIFTER_KERNELS_CONSTANTS
    #define ZELBRIN_SHIFTER_KERNELS_CONSTANTS

    // A lambda the compiler must inline, as HWY_INLINE makes a function.
    #define ZELBRIN_INLINE_LAMBDA __attribute__ ((always_inline))

namespace zelbrin_kernels
{
/** glibc's exp2f (and the exp2 half of its powf): 2^x = 2^(k/32) × 2^r with
    |r| ≤ 1/64, the first factor from this table (the bits of 2^(i/32) less
    i << 47, so that adding k << 47 scales it by 2^(k div 32)) and the second a
    cubic in double precision. The same steps in the same order give the same
    float for every x in our range; PitchRatios.* checks each one. */
// clang-format off
alignas (64) constexpr std::uint64_t exp2Table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
// clang-format on

constexpr double exp2Shift = 0x1.8p+47; // 1.5 × 2^52 / 32: rounds x to a multiple of 1/32
constexpr double exp2Cubic[3] = { 0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1 };
} // namespace zelbrin_kernels

#endif

HWY_BEFORE_NAMESPACE();

namespace zelbrin_kernels::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::CappedTag<float, ShifterKernels::maxLanes>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

/** exp2Table[k mod 32]: AVX-512 holds the table in four registers and picks
    from them with two permutes; elsewhere a gather. */
template <class DU>
HWY_INLINE hn::Vec<DU> exp2Entry (DU du, hn::Vec<DU> k)
{
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    if constexpr (sizeof (hn::Vec<DU>) == 64)
    {
        const auto* table = reinterpret_cast<const __m512i*> (exp2Table);
        const auto low = _mm512_permutex2var_epi64 (table[0], k.raw, table[1]);
        const auto high = _mm512_permutex2var_epi64 (table[2], k.raw, table[3]);
        const auto fromHigh = _mm512_test_epi64_mask (k.raw, _mm512_set1_epi64 (16));
        return hn::Vec<DU> { _mm512_mask_blend_epi64 (fromHigh, low, high) };
    }
#endif
    const hn::RebindToSigned<DU> di;
    return hn::GatherIndex (du, exp2Table, hn::BitCast (di, hn::And (k, hn::Set (du, 31))));
}

/** 2^x for doubles, step by step as glibc computes it. MulAdd fuses where
    the instruction set can, as glibc's build for such processors does; over
    the shifts the parameters reach, fused or not gives the same float. */
template <class DD>
HWY_INLINE hn::Vec<DD> exp2AsGlibc (DD dd, hn::Vec<DD> x)
{
    const hn::RebindToUnsigned<DD> du;

    const auto shift = hn::Set (dd, exp2Shift);
    const auto shifted = hn::Add (x, shift);
    const auto k = hn::BitCast (du, shifted);
    const auto r = hn::Sub (x, hn::Sub (shifted, shift));

    const auto entry = exp2Entry (du, k);
    const auto scale = hn::BitCast (dd, hn::Add (entry, hn::ShiftLeft<47> (k)));

    const auto z = hn::MulAdd (hn::Set (dd, exp2Cubic[0]), r, hn::Set (dd, exp2Cubic[1]));
    const auto r2 = hn::Mul (r, r);
    const auto y = hn::MulAdd (hn::Set (dd, exp2Cubic[2]), r, hn::Set (dd, 1.0));
    return hn::Mul (hn::MulAdd (z, r2, y), scale);
}

/** 2^(semitones / 12) for a vector of shifts. */
HWY_INLINE VF ratioOf (VF semitones)
{
    const DF df;
    const auto x = hn::Div (semitones, hn::Set (df, 12.0f));

#if HWY_TARGET == HWY_SCALAR
    const hn::Rebind<double, DF> dd;
    return hn::DemoteTo (df, exp2AsGlibc (dd, hn::PromoteTo (dd, x)));
#else
    // Doubles are twice as wide: each half of the floats makes a vector.
    const hn::Half<DF> dh;
    const hn::Rebind<double, decltype (dh)> dd;
    const auto low = exp2AsGlibc (dd, hn::PromoteTo (dd, hn::LowerHalf (dh, x)));
    const auto high = exp2AsGlibc (dd, hn::PromoteTo (dd, hn::UpperHalf (dh, x)));
    return hn::Combine (df, hn::DemoteTo (dh, high), hn::DemoteTo (dh, low));
#endif
}

static void pitchRatios (const float* HWY_RESTRICT semitones, float* HWY_RESTRICT ratios, int count) noexcept
{
    const DF df;

    for (int i = 0; i < count; i += static_cast<int> (hn::Lanes (df)))
        hn::StoreU (ratioOf (hn::LoadU (df, semitones + i)), df, ratios + i);
}

/** Lanes of lo then hi, picked by indices in [0, 2 × lanes). */
HWY_INLINE VF lookUpPair (VF lo, VF hi, VI index)
{
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    if constexpr (sizeof (VF) == 64)
        return VF { _mm512_permutex2var_ps (lo.raw, index.raw, hi.raw) };
#endif
    const DF df;
    const DI di;
    const auto n = static_cast<int32_t> (hn::Lanes (df));
    const auto indices = hn::IndicesFromVec (df, hn::And (index, hn::Set (di, n - 1)));
    const auto inLo = hn::RebindMask (df, hn::Lt (index, hn::Set (di, n)));
    return hn::IfThenElse (inLo, hn::TableLookupLanes (lo, indices), hn::TableLookupLanes (hi, indices));
}

/** Truncation of lanes known to lie in [0, 2^31): the conversion alone,
    without the generic path's fix-up for lanes out of range. */
HWY_INLINE VI truncate (VF v)
{
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    if constexpr (sizeof (VF) == 64)
        return VI { _mm512_cvttps_epi32 (v.raw) };
#elif HWY_TARGET == HWY_AVX2
    if constexpr (sizeof (VF) == 32)
        return VI { _mm256_cvttps_epi32 (v.raw) };
#elif HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3
    if constexpr (sizeof (VF) == 16)
        return VI { _mm_cvttps_epi32 (v.raw) };
#endif
    return hn::ConvertTo (DI(), v);
}

/** How a tap's reads for a vector of frames are fetched. Consecutive frames
    read consecutive stretches of the line, about ratio samples apart, so the
    samples a vector of frames needs mostly lie within two vectors' worth
    from its first lane's (two loads and a permute for each of the two
    interpolated samples, instead of a gather), or at steep ratios within
    two vectors' worth from the first lane of each half. A grain's jump and
    the line's wrap fall back to gathers. */
enum class Fetch
{
    oneStretch,
    twoStretches,
    gather
};

/** Where one tap reads for a vector of frames, and how loud. */
struct Tap
{
    VI index; // first of the two samples interpolated
    VF fraction, weight;
    VI offset; // index − the first index of the lane's stretch
    int32_t first = 0, firstOfUpperHalf = 0;
    Fetch fetch = Fetch::gather;
};

/** The run's constants, as vectors. */
struct Geometry
{
    VF window, baseDelay, length;
    VI lengthInt, lanes;
    hn::Mask<DF> upperHalf;
    const float* const* lines;
};

/** Where a tap reads for each lane, from its read position (the write
    position less the delay, not yet brought into the line), and how. */
HWY_INLINE Tap tapAt (VF position, VF weight, const Geometry& g)
{
    const DF df;
    const DI di;
    const hn::RebindToUnsigned<DF> du;

    position = hn::IfThenElse (hn::Lt (position, hn::Zero (df)), hn::Add (position, g.length), position);
    position = hn::IfThenElse (hn::Ge (position, g.length), hn::Sub (position, g.length), position);

    Tap tap;
    tap.index = truncate (position);
    tap.fraction = hn::Sub (position, hn::ConvertTo (df, tap.index));
    tap.weight = weight;

    const auto stretch = hn::Set (du, static_cast<uint32_t> (2 * hn::Lanes (df)));
    tap.first = hn::GetLane (tap.index);
    tap.offset = hn::Sub (tap.index, hn::Set (di, tap.first));

    if (hn::AllTrue (du, hn::Lt (hn::BitCast (du, tap.offset), stretch)))
    {
        tap.fetch = Fetch::oneStretch;
        return tap;
    }

#if HWY_TARGET != HWY_SCALAR
    tap.firstOfUpperHalf = hn::GetLane (hn::UpperHalf (hn::Half<DI>(), tap.index));
    const auto offsetInUpperHalf = hn::Sub (tap.index, hn::Set (di, tap.firstOfUpperHalf));
    tap.offset = hn::IfThenElse (hn::RebindMask (di, g.upperHalf), offsetInUpperHalf, tap.offset);

    if (hn::AllTrue (du, hn::Lt (hn::BitCast (du, tap.offset), stretch)))
        tap.fetch = Fetch::twoStretches;
#endif

    return tap;
}

/** The plain loop's read position for each lane, in the same float steps,
    so that index and fraction come out exactly the same. */
HWY_INLINE Tap locate (VF tapPhase, VF weight, VF writePosition, const Geometry& g)
{
    return tapAt (hn::Sub (writePosition, hn::Add (hn::Mul (tapPhase, g.window), g.baseDelay)), weight, g);
}

/** The samples at index and index + 1 of one stretch of a line: the line's
    copy of sample 0 after its end makes index + 1 valid everywhere, and its
    padding makes all four loads valid. */
HWY_INLINE void readStretch (const float* start, VI offset, VF& here, VF& next)
{
    const DF df;
    const auto n = hn::Lanes (df);
    here = lookUpPair (hn::LoadU (df, start), hn::LoadU (df, start + n), offset);
    next = lookUpPair (hn::LoadU (df, start + 1), hn::LoadU (df, start + 1 + n), offset);
}

/** The interpolated, weighted read of one tap from one line. */
HWY_INLINE VF read (const float* HWY_RESTRICT line, const Tap& tap, const Geometry& g)
{
    const DF df;
    VF here, next;

    if (tap.fetch == Fetch::oneStretch)
    {
        readStretch (line + tap.first, tap.offset, here, next);
    }
    else if (tap.fetch == Fetch::twoStretches)
    {
        VF upperHere, upperNext;
        readStretch (line + tap.first, tap.offset, here, next);
        readStretch (line + tap.firstOfUpperHalf, tap.offset, upperHere, upperNext);
        here = hn::IfThenElse (g.upperHalf, upperHere, here);
        next = hn::IfThenElse (g.upperHalf, upperNext, next);
    }
    else
    {
        here = hn::GatherIndex (df, line, tap.index);
        next = hn::GatherIndex (df, line + 1, tap.index);
    }

    return hn::Mul (hn::Add (here, hn::Mul (hn::Sub (next, here), tap.fraction)), tap.weight);
}

/** The write positions of a vector of frames, the first at writeStart. */
HWY_INLINE VF writePositions (const Geometry& g, int writeStart)
{
    const DI di;
    auto write = hn::Add (g.lanes, hn::Set (di, writeStart));
    write = hn::IfThenElse (hn::Lt (write, g.lengthInt), write, hn::Sub (write, g.lengthInt));
    return hn::ConvertTo (DF(), write);
}

/** Half the cosine of 2πp. The taps' weights are 0.5 − 0.5 cos (2πp) and
    0.5 + 0.5 cos (2πp), so one cosine gives both. */
HWY_INLINE VF halfCosineOf (VF phase)
{
    const DF df;
    return hn::Mul (hn::Set (df, 0.5f), hn::Cos (df, hn::Mul (phase, hn::Set (df, 6.2831855f))));
}

/** out = (tap A + tap B − dry) × mix + dry for each channel; dry and out
    point at the first frame's samples. */
template <int numChannels>
HWY_INLINE void blendTaps (const Geometry& g, const Tap& tapA, const Tap& tapB, VF mix, const float* const* dry, float* const* out)
{
    const DF df;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto wet = hn::Add (read (g.lines[c], tapA, g), read (g.lines[c], tapB, g));
        const auto x = hn::LoadU (df, dry[c]);
        hn::StoreU (hn::Add (hn::Mul (hn::Sub (wet, x), mix), x), df, out[c]);
    }
}

/** One vector of frames from their phases; dry and out point at the first
    frame's samples. */
template <int numChannels>
HWY_INLINE void renderVector (const Geometry& g, const float* phases, int writeStart, VF mix, const float* const* dry, float* const* out)
{
    const DF df;
    const auto half = hn::Set (df, 0.5f);
    const auto one = hn::Set (df, 1.0f);

    const auto phase = hn::Load (df, phases);
    const auto shifted = hn::Add (phase, half);
    const auto halfOffsetPhase = hn::IfThenElse (hn::Ge (shifted, one), hn::Sub (shifted, one), shifted);
    const auto halfCosine = halfCosineOf (phase);
    const auto writePosition = writePositions (g, writeStart);

    const auto tapA = locate (halfOffsetPhase, hn::Add (half, halfCosine), writePosition, g);
    const auto tapB = locate (phase, hn::Sub (half, halfCosine), writePosition, g);
    blendTaps<numChannels> (g, tapA, tapB, mix, dry, out);
}

/** The run's vectors of frames pass through four stages, each a vector of
    frames ahead of the next, so that the processor overlaps the serial steps
    of the glide and of the phase with the vector work of the other stages:
    the glide's shifts (serial), their phase steps (vectors), the phases
    (serial) and the rendering (vectors). Each stage keeps its vectors
    in a ring of four. */
struct Stages
{
    static constexpr int ring = 4;
    HWY_ALIGN float shifts[ring][ShifterKernels::maxLanes];
    HWY_ALIGN float steps[ring][ShifterKernels::maxLanes];
    HWY_ALIGN float phases[ring][ShifterKernels::maxLanes];
};

/** The glide's shifts for vector `index` of the run, frame by frame (the
    lanes past the run repeat the last one, so that every lane holds a valid
    shift). */
template <class RunType>
HWY_INLINE void glideShifts (const RunType& run, Glide& glide, int index, float* HWY_RESTRICT shifts)
{
    const auto n = static_cast<int> (hn::Lanes (DF()));
    const auto count = std::min (n, run.numFrames - index * n);
    glide.take (shifts, count);

    for (int i = count; i < n; ++i)
        shifts[i] = shifts[count - 1];
}

/** The phase steps of a vector of shifts: their pitch ratios, and the steps
    as the plain loop divides them. */
HWY_INLINE void glideSteps (const ShifterKernels::Run& run, const float* HWY_RESTRICT shifts, float* HWY_RESTRICT steps)
{
    const DF df;
    hn::Store (hn::Div (hn::Sub (hn::Set (df, 1.0f), ratioOf (hn::Load (df, shifts))), hn::Set (df, run.grain.length)), df, steps);
}

/** The phases of vector `index` of the run, at the given steps or at the
    run's one step (the lanes past the run repeat the last phase, so they
    read valid positions). */
HWY_INLINE float advancePhases (const ShifterKernels::Run& run, const float* steps, int index, float phase, float* HWY_RESTRICT phases)
{
    const auto n = static_cast<int> (hn::Lanes (DF()));
    const auto count = std::min (n, run.numFrames - index * n);

    if (steps == nullptr)
    {
        for (int i = 0; i < count; ++i)
            phases[i] = phase = nextGrainPhase (phase, run.step);
    }
    else
    {
        for (int i = 0; i < count; ++i)
            phases[i] = phase = nextGrainPhase (phase, steps[i]);
    }

    for (int i = count; i < n; ++i)
        phases[i] = phase;

    return phase;
}

/** The first vector of phases of a run at one step: from the lookahead when
    the last run left them for this phase and step, otherwise worked out now. */
HWY_INLINE float firstPhases (const ShifterKernels::Run& run, float* HWY_RESTRICT phases)
{
    const auto& ahead = *run.lookahead;
    const auto n = static_cast<int> (hn::Lanes (DF()));

    if (ahead.valid && std::memcmp (&ahead.from, &run.phase, sizeof (float)) == 0 && std::memcmp (&ahead.step, &run.step, sizeof (float)) == 0)
    {
        hn::Store (hn::Load (DF(), ahead.phases), DF(), phases);
        return phases[std::min (n, run.numFrames) - 1];
    }

    return advancePhases (run, nullptr, 0, run.phase, phases);
}

/** The phases that follow the run's last one at its one step, for the next
    run to start from. */
HWY_INLINE void lookAhead (const ShifterKernels::Run& run, float phase)
{
    auto& ahead = *run.lookahead;
    ahead.from = phase;
    ahead.step = run.step;
    ahead.valid = true;

    for (size_t i = 0; i < hn::Lanes (DF()); ++i)
        ahead.phases[i] = phase = nextGrainPhase (phase, run.step);
}

HWY_INLINE void copyFloats (float* HWY_RESTRICT to, const float* HWY_RESTRICT from, int count)
{
    const DF df;
    const auto n = static_cast<int> (hn::Lanes (df));
    int i = 0;

    for (; i + n <= count; i += n)
        hn::StoreU (hn::LoadU (df, from + i), df, to + i);

    for (; i < count; ++i)
        to[i] = from[i];
}

/** Stores the run's input at the write positions, and keeps the copy of
    sample 0 after the end of each line. */
template <class RunType>
HWY_INLINE void storeInput (const RunType& run)
{
    const auto untilEnd = std::min (run.numFrames, run.lineLength - run.firstWritePosition);

    for (int c = 0; c < run.numChannels; ++c)
    {
        auto* line = run.lines[c];
        const auto* input = run.input[c] + run.first;
        copyFloats (line + run.firstWritePosition, input, untilEnd);
        copyFloats (line, input + untilEnd, run.numFrames - untilEnd);
        line[run.lineLength] = line[0];
    }
}

/** Renders vector `index` of a run: renderVector (writeStart, dry, out)
    writes a whole vector of frames; it must be inlined (ZELBRIN_INLINE_LAMBDA) for
    the vectors to stay in registers. */
template <int numChannels, class RunType, class RenderVector>
HWY_INLINE void renderFrames (const RunType& run, int index, RenderVector&& renderVector)
{
    const auto n = static_cast<int> (hn::Lanes (DF()));
    const auto frame = index * n;
    const float* dry[2] {};
    float* out[2] {};

    if (frame + n <= run.numFrames)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            dry[c] = run.dry[c] + run.first + frame;
            out[c] = run.out[c] + run.first + frame;
        }

        renderVector (run.firstWritePosition + frame, dry, out);
        return;
    }

    // The last, partial vector goes through copies, so nothing beyond the
    // run is read or written.
    const auto remaining = static_cast<size_t> (run.numFrames - frame);
    HWY_ALIGN float dryCopy[2][ShifterKernels::maxLanes] {}, outCopy[2][ShifterKernels::maxLanes] {};

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* from = run.dry[c] + run.first + frame;
        std::copy (from, from + remaining, dryCopy[c]);
        dry[c] = dryCopy[c];
        out[c] = outCopy[c];
    }

    renderVector (run.firstWritePosition + frame, dry, out);

    for (int c = 0; c < numChannels; ++c)
        std::copy (outCopy[c], outCopy[c] + remaining, run.out[c] + run.first + frame);
}

/** Renders vector `index` of the run from its phases. */
template <int numChannels>
HWY_INLINE void render (const ShifterKernels::Run& run, const Geometry& g, VF mix, int index, const float* phases)
{
    renderFrames<numChannels> (run, index, [&] (int writeStart, const float* const* dry, float* const* out) ZELBRIN_INLINE_LAMBDA
                               { renderVector<numChannels> (g, phases, writeStart, mix, dry, out); });
}

/** The lines' part of a run's geometry. */
HWY_INLINE void setLines (Geometry& g, int lineLength, float* const* lines)
{
    const DF df;
    const DI di;
    const auto n = static_cast<int> (hn::Lanes (df));

    g.length = hn::Set (df, static_cast<float> (lineLength));
    g.lengthInt = hn::Set (di, lineLength);
    g.lanes = hn::Iota (di, 0);
    g.upperHalf = hn::RebindMask (df, hn::Lt (hn::Set (di, n / 2 - 1), g.lanes));
    g.lines = lines;
}

template <int numChannels, bool gliding>
float shiftChannels (const ShifterKernels::Run& run) noexcept
{
    const DF df;
    const auto n = static_cast<int> (hn::Lanes (df));
    const auto numVectors = (run.numFrames + n - 1) / n;

    Geometry g;
    g.window = hn::Set (df, run.grain.length);
    g.baseDelay = hn::Set (df, run.grain.baseDelay);
    setLines (g, run.lineLength, run.lines);
    const auto mix = hn::Set (df, run.mix);

    Stages stages;
    Glide glide;
    if constexpr (gliding)
        glide = *run.glide;

    auto phase = run.phase;

    // Vector v goes through the glide in turn v − 3, its steps in turn v − 2,
    // its phases in turn v − 1 and its rendering in turn v.
    for (int turn = gliding ? -3 : -1; turn < numVectors; ++turn)
    {
        if constexpr (gliding)
        {
            if (const auto v = turn + 3; v < numVectors)
                glideShifts (run, glide, v, stages.shifts[v % Stages::ring]);

            if (const auto v = turn + 2; v >= 0 && v < numVectors)
                glideSteps (run, stages.shifts[v % Stages::ring], stages.steps[v % Stages::ring]);
        }

        if (const auto v = turn + 1; v >= 0 && v < numVectors)
        {
            auto* phases = stages.phases[v % Stages::ring];

            if constexpr (gliding)
                phase = advancePhases (run, stages.steps[v % Stages::ring], v, phase, phases);
            else if (v == 0)
                phase = firstPhases (run, phases);
            else
                phase = advancePhases (run, nullptr, v, phase, phases);
        }
        else if constexpr (! gliding)
        {
            lookAhead (run, phase);
        }

        // The input goes in while the first phases are worked out.
        if (turn == -1)
            storeInput (run);

        if constexpr (numChannels > 0)
            if (turn >= 0)
                render<numChannels> (run, g, mix, turn, stages.phases[turn % Stages::ring]);
    }

    if constexpr (gliding)
        *run.glide = glide;

    return phase;
}

template <int numChannels>
float shiftChannels (const ShifterKernels::Run& run) noexcept
{
    return run.glide != nullptr ? shiftChannels<numChannels, true> (run) : shiftChannels<numChannels, false> (run);
}

// ---- the pitch-tracking grain ------------------------------------------------

/** One vector of frames of a tracking run, from their weight phases and the
    taps' delays; dry and out point at the first frame's samples. */
template <int numChannels>
HWY_INLINE void renderTrackingVector (const Geometry& g, VF phase, VF delayA, VF delayB, int writeStart, VF mix, const float* const* dry, float* const* out)
{
    const auto half = hn::Set (DF(), 0.5f);
    const auto halfCosine = halfCosineOf (phase);
    const auto writePosition = writePositions (g, writeStart);

    const auto tapA = tapAt (hn::Sub (writePosition, delayA), hn::Add (half, halfCosine), g);
    const auto tapB = tapAt (hn::Sub (writePosition, delayB), hn::Sub (half, halfCosine), g);
    blendTaps<numChannels> (g, tapA, tapB, mix, dry, out);
}

/** The rates (1 − ratio, as pitchRatios() works the ratio out) of a vector
    of the glide's shifts. */
HWY_INLINE void glideRates (const float* HWY_RESTRICT shifts, float* HWY_RESTRICT rates)
{
    const DF df;
    hn::Store (hn::Sub (hn::Set (df, 1.0f), ratioOf (hn::Load (df, shifts))), df, rates);
}

/** The delays' moves of vector `index` of a gliding tracking run: the
    running sum of the rates, frame by frame in order (lanes past the run
    repeat the last). */
HWY_INLINE float glideMoves (const ShifterKernels::TrackingRun& run, const float* HWY_RESTRICT rates, int index, float moved, float* HWY_RESTRICT moves)
{
    const auto n = static_cast<int> (hn::Lanes (DF()));
    const auto count = std::min (n, run.numFrames - index * n);

    for (int i = 0; i < count; ++i)
        moves[i] = moved = moved + rates[i];

    for (int i = count; i < n; ++i)
        moves[i] = moved;

    return moved;
}

template <int numChannels, bool gliding>
float shiftTrackingChannels (const ShifterKernels::TrackingRun& run) noexcept
{
    const DF df;
    const DI di;
    const auto n = static_cast<int> (hn::Lanes (df));
    const auto numVectors = (run.numFrames + n - 1) / n;

    Geometry g;
    setLines (g, run.lineLength, run.lines);
    const auto mix = hn::Set (df, run.mix);

    if (run.storeInput)
        storeInput (run);

    const auto one = hn::Set (df, 1.0f);
    const auto frames = hn::Set (df, static_cast<float> (run.numFrames));
    const auto firstPhase = hn::Set (df, run.phase), step = hn::Set (df, run.step);
    const auto delayA = hn::Set (df, run.delayA), delayB = hn::Set (df, run.delayB);
    const auto countFromOne = hn::ConvertTo (df, hn::Iota (di, 1));

    // A gliding run's vectors pass through four stages, each a vector ahead
    // of the next, as in the classic kernel: the glide's shifts (serial),
    // their rates (vectors), the delays' running moves (serial) and the
    // rendering, so the serial sums overlap the vector work. Held, nothing
    // is serial: frame k's phase and move are (k + 1) steps and rates.
    Glide glide;
    Stages stages;
    auto moved = 0.0f;

    if constexpr (gliding)
        glide = *run.glide;

    for (int turn = gliding ? -3 : 0; turn < numVectors; ++turn)
    {
        if constexpr (gliding)
        {
            if (const auto v = turn + 3; v < numVectors)
                glideShifts (run, glide, v, stages.shifts[v % Stages::ring]);

            if (const auto v = turn + 2; v >= 0 && v < numVectors)
                glideRates (stages.shifts[v % Stages::ring], stages.steps[v % Stages::ring]);

            if (const auto v = turn + 1; v >= 0 && v < numVectors)
                moved = glideMoves (run, stages.steps[v % Stages::ring], v, moved, stages.phases[v % Stages::ring]);

            if (turn < 0)
                continue;
        }

        // (k + 1) for each lane's frame k; lanes past the run repeat the last frame.
        const auto k = hn::Min (hn::Add (countFromOne, hn::Set (df, static_cast<float> (turn * n))), frames);
        auto phase = hn::Add (firstPhase, hn::Mul (k, step));
        phase = hn::IfThenElse (hn::Ge (phase, one), hn::Sub (phase, one), phase);

        VF move;

        if constexpr (gliding)
            move = hn::Load (df, stages.phases[turn % Stages::ring]);
        else
            move = hn::Mul (k, hn::Set (df, run.rate));

        if constexpr (numChannels > 0)
            renderFrames<numChannels> (run, turn, [&] (int writeStart, const float* const* dry, float* const* out) ZELBRIN_INLINE_LAMBDA
                                       { renderTrackingVector<numChannels> (g, phase, hn::Add (delayA, move), hn::Add (delayB, move), writeStart, mix, dry, out); });
    }

    if constexpr (gliding)
    {
        *run.glide = glide;
        return moved;
    }
    else
    {
        return static_cast<float> (run.numFrames) * run.rate;
    }
}

template <int numChannels>
float shiftTrackingChannels (const ShifterKernels::TrackingRun& run) noexcept
{
    return run.glide != nullptr ? shiftTrackingChannels<numChannels, true> (run) : shiftTrackingChannels<numChannels, false> (run);
}

static float shiftTracking (const ShifterKernels::TrackingRun& run) noexcept
{
    switch (run.numChannels)
    {
        case 2:
            return shiftTrackingChannels<2> (run);
        case 1:
            return shiftTrackingChannels<1> (run);
        default:
            return shiftTrackingChannels<0> (run);
    }
}

static float shift (const ShifterKernels::Run& run) noexcept
{
    switch (run.numChannels)
    {
        case 2:
            return shiftChannels<2> (run);
        case 1:
            return shiftChannels<1> (run);
        default:
            return shiftChannels<0> (run);
    }
}

static ShifterKernels kernelsForThisTarget()
{
    ShifterKernels kernels;
    kernels.pitchRatios = &pitchRatios;
    kernels.shift = &shift;
    kernels.shiftTracking = &shiftTracking;
    kernels.targetName = hwy::TargetName (HWY_TARGET);
    return kernels;
}
} // namespace zelbrin_kernels::HWY_NAMESPACE

HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zelbrin_kernels
{
HWY_EXPORT (kernelsForThisTarget);

static ShifterKernels chosenKernels() { return HWY_DYNAMIC_DISPATCH (kernelsForThisTarget)(); }
} // namespace zelbrin_kernels

ShifterKernels ShifterKernels::forThisMachine() noexcept { return zelbrin_kernels::chosenKernels(); }

#endif
