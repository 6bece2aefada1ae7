#pragma once

#include "Glide.h"
#include "ShifterKernels.h"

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

    /** Sizes and clears the delay lines, restarts the grain phase and the
        shift at 0 and picks the vector kernels for this processor. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Clears the delay lines and restarts the grain phase, keeping the
        storage (no allocation) and the shift: what a host's transport jump
        asks for. */
    void reset() noexcept;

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
    /** The grain phase's step at a held shift, (1 − ratio) / grain length,
        worked out again only when the shift or the grain changes. */
    float heldStep (float semitones, float grainLength) noexcept
    {
        if (semitones != held.shift || grainLength != held.grainLength)
            held = { semitones, grainLength, (1.0f - pitchRatio (semitones)) / grainLength };

        return held.step;
    }

    /** The grain of the run that starts at the current write position. The
        classic choice keeps the one prepare() set; a choice that follows
        the input would pick one here, ending the run where its grain ends. */
    const Grain& grainOfNextRun() const noexcept { return grain; }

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

    /** The last held shift and grain, and the phase step they give. */
    struct HeldStep
    {
        float shift = 0.0f, grainLength = 0.0f, step = 0.0f;
    } held;

    ShifterKernels kernels;
    ShifterKernels::PhaseLookahead lookahead;

    /** The kernels' run, its fixed parts set once by prepare(). */
    ShifterKernels::Run run;
};
