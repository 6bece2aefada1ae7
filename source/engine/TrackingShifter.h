#pragma once

#include "PeriodTracker.h"
#include "ShifterKernels.h"

#include <cstdint>
#include <vector>

/** The pitch-tracking ("in tune") grain of the two-tap delay-line shifter:
    the classic grain's Hann-weighted, interpolated taps, one grain for all
    channels, but each splice lands a whole number of the input's periods
    from the tap that is heard, so the waveform keeps its phase.

    It renders into the shifter's own delay lines (PitchShifter owns them
    and the write position) with ShifterKernels::shiftTracking: each tap has
    a delay of its own, both delays change by 1 − ratio every frame (frame by
    frame through a glide), and the weights run on a phase of their own, so
    the crossfade's length is free.

    Grain events. The weight phase runs from 0 to 1: from 0 to 0.5 tap B
    fades in and tap A fades out, from 0.5 to 1 the reverse. At each event
    (phase 0 or 0.5) the tap that has just gone silent is re-placed and the
    next half-grain planned: its length in frames and where the silent tap
    starts reading. The heard tap's delay is never touched.

    The policy (figures at 48 kHz; they scale with the rate):
    - tracked (PeriodTracker has a period P): the half-grain sweeps k P, the
      fewest periods not shorter than 5 ms, so it lasts k P / |1 − ratio|
      frames, kept within 5 … 85 ms; the silent tap is re-placed m P from the
      heard one, m chosen for the delay the mode wants, and the spacing is
      then matched to the waveform around the read points (a search of a
      few samples around m P at the full rate, refined by a parabola);
    - fallback (no period): the classic grain's half-grain sweep, the
      silent tap placed where the delay wants it;
    - the wet delay (the weighted mean of the taps' delays; the heard tap's
      delay at an event) moves towards its target by at most 5 ms, or one
      period, per event: live, the lowest delay at which the next grain
      fits, plus room for the fastest glide the wheel can reach; aligned
      with other tracks, a constant (alignedDelayFor) for every note and
      shift;
    - before each run a half-grain is shortened if a tap would otherwise
      reach an end of the line (during a glide, at the most extreme ratio
      the run can reach).

    Buffers are sized in prepare(); nothing else allocates, locks or does
    I/O. */
class TrackingShifter
{
public:
    /** The wet delay, in samples, held while aligned with other tracks: room
        for the classic grain's half-grain sweep (the longest this grain
        uses, in fallback), a quarter more for a glide to start from any
        shift, and the shortest delay. */
    static int alignedDelayFor (float classicGrainLength) noexcept;

    /** Sizes the work areas for the shifter's lines (lineLength samples a
        channel: they must hold historyNeeded()) and takes the kernels. */
    void prepare (double sampleRate, float classicGrainLength, int lineLength, const ShifterKernels& kernels);

    /** Both taps at the aligned delay, the tracker without a period. */
    void reset() noexcept;

    /** Samples the lines must hold behind the write position for a warm start. */
    int historyNeeded() const noexcept { return tracker.historyNeeded() + ShifterKernels::maxFrames; }

    /** Aligned: the wet delay is held at alignedDelayFor(); live: it goes as
        low as the grain allows. */
    void setAlignedWithTracks (bool shouldAlign) noexcept { aligned = shouldAlign; }

    /** The largest |1 − ratio| the shift can reach with the wheel: the live
        delay keeps room for such a glide to start. */
    void setReach (float largestRate) noexcept { reach = largestRate; }

    /** Renders each run with this instead of the vector kernel (a test's
        frame-by-frame judge); prepare() restores the kernel. */
    void setRunRenderer (ShifterKernels::TrackingRenderer renderer) noexcept { renderRun = renderer; }

    /** The shifter's delay lines: per channel lineLength samples (and the
        kernels' padding); the first frame given is written at writePosition. */
    struct Lines
    {
        float* const* channels = nullptr;
        int writePosition = 0;
    };

    /** Frames [first, first + numFrames) of a block, numFrames ≤ ShifterKernels::maxFrames. */
    struct Frames
    {
        const float* const* input = nullptr;
        const float* const* dry = nullptr;
        float* const* output = nullptr; ///< may be input or dry
        int first = 0;
        int numFrames = 0;
        int numChannels = 0;
        float mix = 1.0f;
        bool storeInput = true; ///< false when the lines already hold these frames
    };

    /** Renders the frames at a held ratio, or along the glide (moved on)
        when one is given, and lets the tracker read what they stored. */
    void process (float heldRatio, Glide* glide, const Frames& frames, const Lines& lines) noexcept;

    /** Continues the classic grain where it is (its taps' delays and weights
        at `classicPhase`, moving at `rate` = 1 − ratio), so that the output
        does not change; the tracking policy takes over at the next event.
        The tracker analyses the input already in the lines at once. */
    void takeOver (float classicPhase, float rate, const Grain& classic, const Lines& lines, int numChannels) noexcept;

    /** A delay near `wanted` whose reading is in phase with the tap heard
        most now (a whole number of periods from it, matched to the
        waveform) while a period is tracked; `wanted` itself otherwise. */
    float inPhaseDelayNear (float wanted, const Lines& lines, int numChannels) noexcept;

    /** The wet delay now: the taps' delays weighted by their Hann weights. */
    float getWetDelay() const noexcept;

    /** Whether the input's period is being followed now. */
    bool isTracking() const noexcept { return tracker.isTracking(); }
    const PeriodTracker& getTracker() const noexcept { return tracker; }

    /** Events since reset(), and those placed on a period. */
    struct Counts
    {
        std::int64_t events = 0, trackedEvents = 0;
    };

    const Counts& getCounts() const noexcept { return counts; }

private:
    struct Taps
    {
        float phase = 0.0f, step = 0.0f; ///< the weights' phase, and its move per frame
        float delayA = 0.0f, delayB = 0.0f;
    };

    /** The first, least and most 1 − ratio over the frames of a run. */
    struct RateSpan
    {
        float first = 0.0f, lowest = 0.0f, highest = 0.0f;
    };

    RateSpan glideSpan (const Glide& glide, int numFrames) const noexcept;
    void startHalfGrain (float rate, const Lines& lines, int numChannels) noexcept;
    int guardHalfGrain (const RateSpan& span, int count) noexcept;
    float spliceSpacing (float heardDelay, float guess, float period, const Lines& lines, int numChannels) noexcept;
    void render (const Frames& frames, int offset, int count, float rate, Glide* glide, const Lines& lines) noexcept;

    bool aligned = false;
    float reach = 0.0f;

    // Geometry, in samples (scaled from 48 kHz figures in prepare).
    float longestDelay = 0.0f;
    float classicHalfGrain = 1080.0f, shortestSweep = 240.0f;
    float longestMove = 240.0f, alignedDelay = 0.0f;
    int shortestHalfGrain = 240, longestHalfGrain = 4096, quickHalfGrain = 64;
    int lineLength = 0, longestMatchReach = 0;

    std::vector<float> spliceScratch, lagScratch;

    Taps taps;
    int framesToEvent = 0;
    float fraction = 0.0f; ///< of the last fallback placement

    ShifterKernels kernels;
    ShifterKernels::TrackingRenderer renderRun = nullptr;
    PeriodTracker tracker;
    Counts counts;
};
