#pragma once

#include "Glide.h"
#include "ShifterKernels.h"
#include "TrackingShifter.h"

#include <array>
#include <cstddef>
#include <vector>

/** A delay-line pitch shifter: two taps, half a grain apart, sweep through a
    circular delay line at the pitch ratio, each faded by a Hann window so that
    their weights always sum to one and each tap's jump back across the grain
    happens while it is silent.

    One grain phase serves every channel; each channel has its own delay line.
    It speaks semitones and frames: process() takes a block's shift as a ramp,
    steps it frame by frame, turns it into pitch ratios and reports the shift
    of the latest frame.

    process() runs the block in runs of frames: the phase recurrence, the only
    serial part besides a glide's own, moves exactly as advancePhase() moves
    it, a vector's worth of frames ahead into a small array; the pitch ratios
    of a glide, the taps, their weights, the reads and the blend with the dry
    signal run as vectors (ShifterKernels). Per sample, the same arithmetic is
    advancePhase() once, processSample() for each channel in ascending order,
    then advanceWrite() once: the plain reference the block engine answers to.

    Two grains share the delay lines. The classic grain (the default) is
    all of the above. The pitch-tracking grain (TrackingShifter) follows
    the input's period so that each splice keeps the waveform's phase:
    steady notes land on the exact interval without beating, at a much
    shorter delay. setMode() switches between them while audio plays,
    without a click:
    - classic → tracking: the tracking grain takes the classic taps over
      where they are (their delays and weights, so the output goes on as it
      was) and re-places them from its next event on; the delay comes down
      from the classic one by whole periods, so nothing is rendered twice;
    - tracking → classic: both render for switchFramesFor() frames (10 ms)
      and the output crossfades (a raised cosine, equal gain, as the
      grains' own splices). The classic grain resumes at a phase where its
      main tap reads a whole number of periods, matched to the waveform,
      from the tracking grain's main tap while a period is followed, so a
      steady note crossfades in phase; at phase 0.5 (one tap) otherwise;
    - a switch back during the crossfade reverses it.
    The tracking grain has no per-sample steps of its own: its frame-by-frame
    judge lives with the tests (setTrackingRunRenderer()).
*/
class PitchShifter
{
public:
    PitchShifter() = default;
    PitchShifter (const PitchShifter&) = delete;
    PitchShifter& operator= (const PitchShifter&) = delete;

    /** The classic grain length, in samples, at a sample rate: 45 ms, but
        never shorter than 256 or longer than 4096 samples. */
    static int windowLengthFor (double sampleRate) noexcept;

    /** The classic grain at a sample rate: windowLengthFor() long, the taps
        reading from 4 samples beyond it. */
    static Grain classicGrainFor (double sampleRate) noexcept;

    /** The wet signal's delay, in samples, while the pitch holds still right
        after prepare() or reset(): 1.5 grains + 4 samples (half a sample
        more than a whole number when the grain is odd). */
    static double restingDelayFor (double sampleRate) noexcept;

    /** Samples per channel of the delay lines for a largest block size:
        the block plus three grains and a margin. */
    static int bufferLengthFor (double sampleRate, int maximumBlockSize) noexcept;

    /** How the grain is placed. */
    enum class Mode
    {
        classic, ///< a fixed grain, whatever the input
        tracking ///< grains of whole periods of the input while it has one
    };

    /** The wet signal's delay, in samples, to report as latency while the
        dry signal is lined up with it: classic, the resting delay rounded
        up to a whole sample (a grain of odd length leaves half a sample
        over); tracking, the constant delay the grain then holds for every
        note, shift and grain (within half a period of the note, where a
        splice in phase lands). */
    static int alignedLatencyFor (double sampleRate, Mode mode) noexcept;

    /** The tracking grain's crossfade back to the classic one: 10 ms. */
    static int switchFramesFor (double sampleRate) noexcept;

    /** Sizes and clears the delay lines, restarts the grain phase and the
        shift at 0 and picks the vector kernels for this processor. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Clears the delay lines and restarts the grain phase, keeping the
        storage (no allocation) and the shift: what a host's transport jump
        asks for. It starts in the mode set, without a switch. */
    void reset() noexcept;

    /** Takes effect at the next frame processed, without a click (before
        any frame is processed after prepare() or reset(), as if prepared
        in it). */
    void setMode (Mode newMode) noexcept { wanted = newMode; }
    Mode getMode() const noexcept { return wanted; }

    /** A crossfade between the grains is under way. */
    bool isSwitching() const noexcept { return classicShare > 0.0f && classicShare < 1.0f; }

    /** While aligned with other tracks the tracking grain holds its wet
        delay at alignedLatencyFor(); live, it keeps it as low as it can. */
    void setAlignedWithTracks (bool shouldAlign) noexcept { tracking.setAlignedWithTracks (shouldAlign); }

    /** The lowest and highest shift, in semitones, that later ramps may
        reach: the tracking grain keeps room in its delay for the fastest
        glide between them to start at once. */
    void setShiftReach (float lowest, float highest) noexcept
    {
        if (lowest != reachLowest || highest != reachHighest)
            reachNewShifts (lowest, highest);
    }

    /** The tracking grain is heard and follows the input's period now. */
    bool isFollowingPitch() const noexcept { return classicShare < 1.0f && tracking.isTracking(); }

    /** The wet signal's delay now, in samples: the heard taps' delays
        weighted by their Hann weights. */
    float getWetDelay() const noexcept;

    /** Renders the tracking grain's runs with this instead of its vector
        kernel until the next prepare(): the tests' frame-by-frame judge. */
    void setTrackingRunRenderer (ShifterKernels::TrackingRenderer renderer) noexcept { tracking.setRunRenderer (renderer); }

    const TrackingShifter& getTrackingGrain() const noexcept { return tracking; }

    /** A block of frames for process(). */
    struct Frames
    {
        const float* const* input = nullptr; ///< per channel: numFrames samples
        float* const* output = nullptr; ///< per channel: numFrames samples; may be input or dry
        const float* const* dry = nullptr; ///< per channel: numFrames samples blended back in; nullptr: the input
        int numChannels = 0; ///< 0, 1 or 2
        int numFrames = 0; ///< 0 or more
        float mix = 1.0f; ///< wet fraction: output = (wet − dry) × mix + dry
    };

    /** Shifts a block of frames: frame k by the k-th shift along the ramp,
        as Glide steps it; what the block leaves of the ramp is dropped. */
    void process (const ShiftRamp& shift, const Frames& frames) noexcept;

    /** The shift, in semitones, of the latest frame process() shifted (0
        after prepare()). */
    float getShift() const noexcept { return shift; }

    /** Moves the grain phase on by one sample at the given pitch ratio
        (1 keeps the pitch, 2 is an octave up, 0.5 an octave down). */
    void advancePhase (float ratio) noexcept { phase = nextGrainPhase (phase, (1.0f - ratio) / grain.length); }

    /** Stores one input sample of a channel (0 or 1) and returns the sum of its two taps. */
    float processSample (int channel, float input) noexcept;

    /** Steps the shared write position on by one sample. */
    void advanceWrite() noexcept
    {
        if (++writePosition == bufferLength)
            writePosition = 0;
    }

    int getBufferLength() const noexcept { return bufferLength; }
    int getWritePosition() const noexcept { return writePosition; }
    float getPhase() const noexcept { return phase; }
    float getBaseDelay() const noexcept { return grain.baseDelay; }
    float getWindowLength() const noexcept { return grain.length; }

    /** Bytes of the delay lines (with the copy of their start the vector reads run over). */
    size_t getStorageBytes() const noexcept { return storage.size() * sizeof (float); }

    /** 2^(semitones / 12), worked out as the glide kernel works it out, so a
        held shift and the end of a glide to it agree bit for bit. */
    float pitchRatio (float semitones) const noexcept;

    /** The instruction set the vector kernels were compiled for. */
    const char* getKernelTarget() const noexcept { return kernels.targetName; }

private:
    /** A held shift, and the ratio and grain phase step it gives. */
    struct HeldShift
    {
        float shift = 0.0f, ratio = 1.0f, step = 0.0f;
    };

    /** The ratio and the grain phase's step at a held shift, worked out
        again only when the shift changes. */
    const HeldShift& heldAt (float semitones) noexcept
    {
        if (semitones != held.shift)
        {
            const auto ratio = pitchRatio (semitones);
            held = { semitones, ratio, (1.0f - ratio) / grain.length };
        }

        return held;
    }

    /** The next run of at most maxFrames frames, from `first` on, in
        whichever grain or grains the mode asks for. */
    void shiftRun (Glide& glide, const Frames& frames, int first, int numFrames) noexcept;

    void reachNewShifts (float lowest, float highest) noexcept;

    /** The classic grain's run, on the block `run` was set up for. */
    void shiftClassic (Glide& glide, int first, int numFrames) noexcept;
    void shiftTracking (Glide& glide, const Frames& frames, int first, int numFrames) noexcept;
    void crossfade (Glide& glide, const Frames& frames, int first, int numFrames) noexcept;
    TrackingShifter::Lines trackingLines() const noexcept { return { lines, writePosition }; }

    /** One tap's read of a channel at a tap phase: interpolated, and
        weighted by the Hann window at that phase. */
    float readTap (int channel, float tapPhase) const noexcept;

    /** fmod (phase + 0.5, 1): the phase lies in [0, 1], so the remainder is
        at most one subtraction, which is exact. */
    float halfOffsetPhase() const noexcept
    {
        const auto shifted = phase + 0.5f;
        return shifted >= 1.0f ? shifted - 1.0f : shifted;
    }

    /** Past the end of each line: a copy of sample 0, so a read between the
        last sample and the first needs no wrap, then room for the vector
        kernels' whole-vector loads. */
    static constexpr int linePadding = 1 + 2 * ShifterKernels::maxLanes;

    /** Both lines, one after the other, each bufferLength + linePadding long. */
    std::vector<float> storage;
    float* lines[2] {};
    int writePosition = 0;
    int bufferLength = 0;
    float phase = 0.0f;
    Grain grain;

    /** The shift of the latest frame. */
    float shift = 0.0f;

    /** The last held shift. */
    HeldShift held;

    ShifterKernels kernels;
    ShifterKernels::PhaseLookahead lookahead;

    /** The kernels' run, its fixed parts set once by prepare(). */
    ShifterKernels::Run run;

    TrackingShifter tracking;
    Mode wanted = Mode::classic;
    /** 1: classic only, 0: tracking only, between: crossfading; nothingHeard
        until the first run after prepare() or reset(). */
    float classicShare = nothingHeard;
    static constexpr float nothingHeard = -1.0f;
    float shareStep = 0.0f; ///< per frame during a crossfade
    float reachLowest = 0.0f, reachHighest = 0.0f;

    /** A crossfade's copies of a run: the input and dry signal (the output
        may overwrite them) and each grain's output. */
    using RunCopy = std::array<std::array<float, ShifterKernels::maxFrames>, 2>;
    RunCopy inputCopy {}, dryCopy {}, trackingOut {}, classicOut {};
};
