#pragma once

/** The vector arithmetic of the block engine, compiled once for each SIMD
    instruction set the build supports (AVX-512, AVX2, SSE4 and a portable
    fallback) and chosen at run time for the processor the program runs on.

    Each kernel works on whole vectors of up to maxLanes floats, so every
    array it reads or writes whole (semitones, ratios, phases) holds
    numFrames rounded up to a multiple of maxLanes. */
struct ShifterKernels
{
    /** The widest vector any kernel uses, in floats. */
    static constexpr int maxLanes = 16;

    /** One run of frames through the two taps and the blend. */
    struct Taps
    {
        const float* phases = nullptr; ///< grain phase of each frame, after its step
        int numFrames = 0;
        int firstWritePosition = 0; ///< write position of the first frame
        int lineLength = 0; ///< samples per channel in the circular lines
        float windowLength = 0.0f, baseDelay = 0.0f;
        const float* const* lines = nullptr; ///< per channel: lineLength samples, a copy of sample 0, then 2 × maxLanes of padding
        const float* const* dry = nullptr; ///< per channel: numFrames samples blended back in
        float* const* out = nullptr; ///< per channel: numFrames samples; may be dry
        int numChannels = 0;
        float mix = 1.0f; ///< wet fraction
    };

    /** ratios[k] = 2^(semitones[k] / 12): the C library's powf (2, x)
        evaluated the way glibc does, so the same float for every x the
        parameters can reach (|x| ≤ 25/12; valid for |x| < 126). */
    void (*pitchRatios) (const float* semitones, float* ratios, int count) noexcept = nullptr;

    /** out[c][k] = (wet − dry) × mix + dry, where wet is the sum of the two
        Hann-weighted, interpolated taps at phases[k] and phases[k] ± ½. The
        frames' input must already be in the lines. */
    void (*renderTaps) (const Taps&) noexcept = nullptr;

    /** The instruction set these kernels were compiled for ("AVX3", "AVX2", …). */
    const char* targetName = "";

    /** The kernels for the best instruction set this processor supports
        (or the best one a test still allows). */
    static ShifterKernels forThisMachine() noexcept;
};
