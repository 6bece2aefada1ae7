#pragma once

#include "Glide.h"

#include <cmath>

/** One sample's move of the grain phase: phase + step, brought back into
    [0, 1] as phase − floor (phase). One step never moves the phase by a whole
    window, so the library call is only needed once it has left [0, 1); a
    non-finite step would leave the phase, and with it every later read
    position, undefined for good, so it restarts the grain. */
inline float nextGrainPhase (float phase, float step) noexcept
{
    const auto moved = phase + step;

    if (moved >= 0.0f && moved < 1.0f)
        return moved;

    const auto wrapped = moved - std::floor (moved);
    return std::isfinite (wrapped) ? wrapped : 0.0f;
}

/** The geometry of the grains a run of frames is cut into. */
struct Grain
{
    float length = 0.0f; ///< samples, a whole number: a tap's delay sweeps over one grain
    float baseDelay = 0.0f; ///< the shortest tap delay, in samples
};

/** The vector arithmetic of the block engine, compiled once for each SIMD
    instruction set the build supports (AVX-512, AVX2, SSE4, SSSE3 and a
    scalar fallback) and chosen at run time for the processor the program
    runs on. Vectors hold up to maxLanes floats. */
struct ShifterKernels
{
    /** The widest vector any kernel uses, in floats. */
    static constexpr int maxLanes = 16;

    /** The most frames one run may hold. */
    static constexpr int maxFrames = 128;

    /** The phases that follow a phase at a constant step: the kernel works
        them out at the end of a run, while its last vector renders, so that
        the next run at the same step can start rendering at once. */
    struct PhaseLookahead
    {
        float from = 0.0f, step = 0.0f;
        bool valid = false;
        alignas (64) float phases[maxLanes] {};
    };

    /** A run of frames through the shifter. */
    struct Run
    {
        float phase = 0.0f; ///< grain phase before the first frame
        float step = 0.0f; ///< the phase's move per frame, unless glide is given
        Glide* glide = nullptr; ///< the shift, moved on frame by frame, or nullptr for one step throughout
        PhaseLookahead* lookahead = nullptr; ///< carried from run to run
        int numFrames = 0; ///< 1 … maxFrames
        int firstWritePosition = 0; ///< write position of the first frame
        int lineLength = 0; ///< samples per channel in the circular lines
        Grain grain; ///< the geometry of the run's grains
        float* const* lines = nullptr; ///< per channel: lineLength samples, a copy of sample 0, then 2 × maxLanes of padding
        const float* const* input = nullptr; ///< per channel: the run's samples from `first` on, stored into the lines
        const float* const* dry = nullptr; ///< per channel: the run's samples from `first` on, blended back in
        float* const* out = nullptr; ///< per channel: the run's samples from `first` on; may be input or dry
        int first = 0; ///< where the run starts in input, dry and out
        int numChannels = 0;
        float mix = 1.0f; ///< wet fraction
    };

    /** ratios[k] = 2^(semitones[k] / 12): the C library's powf (2, x)
        evaluated the way glibc does, so the same float for every x the
        parameters can reach (|x| ≤ 25/12; valid for |x| < 126). It works on
        whole vectors: both arrays hold count rounded up to a multiple of
        maxLanes. */
    void (*pitchRatios) (const float* semitones, float* ratios, int count) noexcept = nullptr;

    /** A run of frames through the pitch-tracking grain (TrackingShifter):
        the same two Hann-weighted, interpolated taps, but each tap has a
        delay of its own and the weights a phase of their own, so that a
        grain's length no longer follows from the ratio. Frame k of the run
        (from 0) is weighted at φ = phase + (k + 1) × step, less 1 once past
        1 (tap B by 0.5 − 0.5 cos 2πφ, tap A by 0.5 + 0.5 cos 2πφ), and reads
        tap A at delayA + moved(k) and tap B at delayB + moved(k): moved(k)
        is (k + 1) × rate while held, and during a glide the sum of
        1 − ratio over frames 0 … k, added frame by frame in order, each
        frame's ratio as pitchRatios() gives it for the glide's shift. So
        the pitch is exact frame by frame whatever the glide does. */
    struct TrackingRun
    {
        float phase = 0.0f; ///< weight phase before the first frame, in [0, 1)
        float step = 0.0f; ///< its move per frame, in [0, 0.5]
        float delayA = 0.0f, delayB = 0.0f; ///< the taps' delays before the first frame
        float rate = 0.0f; ///< the delays' change per frame (1 − ratio), unless glide is given
        Glide* glide = nullptr; ///< the shift, moved on frame by frame, or nullptr for the held rate
        int numFrames = 0; ///< 1 … maxFrames
        int firstWritePosition = 0; ///< write position of the first frame
        int lineLength = 0; ///< samples per channel in the circular lines
        float* const* lines = nullptr; ///< as in Run
        const float* const* input = nullptr; ///< as in Run; stored into the lines unless storeInput is false
        const float* const* dry = nullptr; ///< as in Run
        float* const* out = nullptr; ///< as in Run
        int first = 0; ///< where the run starts in input, dry and out
        int numChannels = 0;
        float mix = 1.0f; ///< wet fraction
        bool storeInput = true; ///< false when the lines already hold these frames
    };

    /** Renders a TrackingRun (storing its input unless told not to, and
        moving its glide on) and returns moved(numFrames − 1): how far both
        delays moved over the run. */
    using TrackingRenderer = float (*) (const TrackingRun&) noexcept;
    TrackingRenderer shiftTracking = nullptr;

    /** Stores the run's input in the lines, moves the grain phase through
        the run frame by frame, exactly as nextGrainPhase() does (at the run's
        step, or during a glide at (1 − ratio) / grain length with the ratio
        of each frame's shift, as pitchRatios() works it out), and writes
        out[c][k] = (wet − dry) × mix + dry, where wet is the sum of the two
        Hann-weighted, interpolated taps at the frame's phase and half a grain
        from it. Returns the phase after the last frame. */
    float (*shift) (const Run&) noexcept = nullptr;

    /** The instruction set these kernels were compiled for ("AVX3", "AVX2", …). */
    const char* targetName = "";

    /** The kernels for the best instruction set this processor supports
        (or the best one a test still allows). */
    static ShifterKernels forThisMachine() noexcept;
};
