#include "PitchShifter.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

int PitchShifter::windowLengthFor (double sampleRate) noexcept
{
    // A 45 ms grain: long enough for low voices, short enough to keep the
    // delay playable live. Bounded so tiny or huge sample rates stay sane.
    // (Limited before the conversion to int, so no rate can overflow it.)
    const auto unlimited = sampleRate * 0.045;
    return unlimited >= 4096.0 ? 4096 : (unlimited >= 256.0 ? static_cast<int> (unlimited) : 256);
}

Grain PitchShifter::classicGrainFor (double sampleRate) noexcept
{
    const auto length = static_cast<float> (windowLengthFor (sampleRate));
    return { length, length + 4.0f };
}

double PitchShifter::restingDelayFor (double sampleRate) noexcept
{
    // At phase 0 the half-offset tap alone is heard, half a grain beyond
    // the shortest delay.
    const auto grain = classicGrainFor (sampleRate);
    return 0.5 * grain.length + grain.baseDelay;
}

int PitchShifter::alignedLatencyFor (double sampleRate, Mode mode) noexcept
{
    if (mode == Mode::tracking)
        return TrackingShifter::alignedDelayFor (classicGrainFor (sampleRate).length);

    return static_cast<int> (std::ceil (restingDelayFor (sampleRate)));
}

int PitchShifter::switchFramesFor (double sampleRate) noexcept
{
    return std::max (16, static_cast<int> (std::lround (sampleRate * 0.010)));
}

int PitchShifter::bufferLengthFor (double sampleRate, int maximumBlockSize) noexcept
{
    // Room for a whole block plus the longest tap delay (2 grains + 4) with margin.
    const auto window = static_cast<float> (windowLengthFor (sampleRate));
    return std::max (0, maximumBlockSize) - static_cast<int> (window * -3.0f) + 16;
}

void PitchShifter::prepare (double sampleRate, int maximumBlockSize)
{
    grain = classicGrainFor (sampleRate);
    bufferLength = bufferLengthFor (sampleRate, maximumBlockSize);

    // Reuses the storage when the size holds.
    const auto stride = static_cast<size_t> (bufferLength + linePadding);
    storage.resize (2 * stride);
    lines[0] = storage.data();
    lines[1] = storage.data() + stride;

    kernels = ShifterKernels::forThisMachine();
    lookahead = {};
    run = {};
    run.lookahead = &lookahead;
    run.lineLength = bufferLength;
    run.lines = lines;
    run.grain = grain;
    shift = 0.0f;
    const auto ratio = pitchRatio (0.0f);
    held = { 0.0f, ratio, (1.0f - ratio) / grain.length };

    // The tracking grain reads the same lines, which hold far more than the
    // history it needs at every rate (three classic grains).
    tracking.prepare (sampleRate, grain.length, bufferLength, kernels);
    assert (bufferLength >= tracking.historyNeeded());
    shareStep = 1.0f / static_cast<float> (switchFramesFor (sampleRate));
    reachLowest = reachHighest = 0.0f;
    tracking.setReach (0.0f);
    reset();
}

void PitchShifter::reset() noexcept
{
    std::fill (storage.begin(), storage.end(), 0.0f);
    writePosition = 0;
    phase = 0.0f;
    lookahead = {};
    tracking.reset();

    // Nothing heard yet: the first run starts in the mode then set.
    classicShare = nothingHeard;
}

void PitchShifter::reachNewShifts (float lowest, float highest) noexcept
{
    reachLowest = lowest;
    reachHighest = highest;
    tracking.setReach (std::max (std::abs (1.0f - pitchRatio (lowest)), std::abs (1.0f - pitchRatio (highest))));
}

float PitchShifter::getWetDelay() const noexcept
{
    const auto weightB = 0.5f - 0.5f * std::cos (6.2831855f * phase);
    const auto classic = (1.0f - weightB) * (halfOffsetPhase() * grain.length + grain.baseDelay) + weightB * (phase * grain.length + grain.baseDelay);
    const auto share = std::max (0.0f, classicShare);
    return share * classic + (1.0f - share) * tracking.getWetDelay();
}

// Inline, so that the classic grain's runs cost no call of their own.
inline void PitchShifter::shiftClassic (Glide& glide, int first, int numFrames) noexcept
{
    // The whole run's input goes into the lines before any tap reads. A tap
    // reads at least a grain back, and a run is far shorter than the rest of
    // the line, so no read of this run can see a sample stored for a later
    // frame of it.
    run.first = first;
    run.numFrames = numFrames;
    run.phase = phase;
    run.firstWritePosition = writePosition;

    if (glide.isMoving())
    {
        run.glide = &glide;
    }
    else
    {
        run.glide = nullptr;
        run.step = heldAt (glide.getTarget()).step;
    }

    phase = kernels.shift (run);
}

void PitchShifter::process (const ShiftRamp& ramp, const Frames& frames) noexcept
{
    assert (frames.numChannels >= 0 && frames.numChannels <= 2);

    Glide glide (ramp);
    run.input = frames.input;
    run.dry = frames.dry != nullptr ? frames.dry : frames.input;
    run.out = frames.output;
    run.numChannels = frames.numChannels;
    run.mix = frames.mix;

    // The classic grain alone stays so for the whole block (the rest, and a
    // block after prepare() or reset(), are shiftRun's).
    const auto classicOnly = wanted == Mode::classic && classicShare >= 1.0f;

    for (int first = 0; first < frames.numFrames; first += ShifterKernels::maxFrames)
    {
        const auto numFrames = std::min (ShifterKernels::maxFrames, frames.numFrames - first);

        if (classicOnly)
            shiftClassic (glide, first, numFrames);
        else
            shiftRun (glide, frames, first, numFrames);

        writePosition += numFrames;

        if (writePosition >= bufferLength)
            writePosition -= bufferLength;
    }

    if (frames.numFrames > 0)
        shift = glide.current();
}

void PitchShifter::shiftRun (Glide& glide, const Frames& frames, int first, int numFrames) noexcept
{
    // Until a frame is heard there is nothing to switch from: a mode set
    // since prepare() or reset() (a state a host restores) starts afresh.
    // Otherwise a switch starts here, at a run's first frame.
    if (classicShare == nothingHeard)
    {
        classicShare = wanted == Mode::classic ? 1.0f : 0.0f;
    }
    else if (wanted == Mode::tracking && classicShare >= 1.0f)
    {
        const auto rate = 1.0f - (glide.isMoving() ? pitchRatio (glide.ahead (1)) : heldAt (glide.getTarget()).ratio);
        tracking.takeOver (phase, rate, grain, trackingLines(), frames.numChannels);
        classicShare = 0.0f;
    }
    else if (wanted == Mode::classic && classicShare <= 0.0f)
    {
        // The classic grain has been silent, so its phase is free: its tap
        // B (fully heard at phase 0.5, at the classic's usual delay) goes
        // where it reads in phase with the tracking grain's main tap.
        const auto delay = tracking.inPhaseDelayNear (grain.baseDelay + 0.5f * grain.length, trackingLines(), frames.numChannels);
        phase = std::clamp ((delay - grain.baseDelay) / grain.length, 0.0f, 0.99999994f);
        lookahead = {};
    }

    if (wanted == Mode::classic && classicShare >= 1.0f)
        shiftClassic (glide, first, numFrames);
    else if (wanted == Mode::tracking && classicShare <= 0.0f)
        shiftTracking (glide, frames, first, numFrames);
    else
        crossfade (glide, frames, first, numFrames);
}

void PitchShifter::shiftTracking (Glide& glide, const Frames& frames, int first, int numFrames) noexcept
{
    const TrackingShifter::Frames part { frames.input, frames.dry != nullptr ? frames.dry : frames.input, frames.output, first, numFrames, frames.numChannels, frames.mix };

    if (glide.isMoving())
        tracking.process (1.0f, &glide, part, trackingLines());
    else
        tracking.process (heldAt (glide.getTarget()).ratio, nullptr, part, trackingLines());
}

void PitchShifter::crossfade (Glide& glide, const Frames& frames, int first, int numFrames) noexcept
{
    // Both grains render the run from copies of its input (the output may
    // overwrite it), each into its own output, then the output goes from one
    // to the other on a raised cosine.
    const float* input[2] {};
    const float* dry[2] {};
    float* fromTracking[2] {};
    float* fromClassic[2] {};

    for (size_t c = 0; c < static_cast<size_t> (frames.numChannels); ++c)
    {
        const auto* in = frames.input[c] + first;
        const auto* d = (frames.dry != nullptr ? frames.dry[c] : frames.input[c]) + first;
        std::copy (in, in + numFrames, inputCopy[c].data());
        std::copy (d, d + numFrames, dryCopy[c].data());
        input[c] = inputCopy[c].data();
        dry[c] = dryCopy[c].data();
        fromTracking[c] = trackingOut[c].data();
        fromClassic[c] = classicOut[c].data();
    }

    // Both move through the same glide: the tracking grain on a copy.
    auto trackingGlide = glide;
    shiftTracking (trackingGlide, { input, fromTracking, dry, frames.numChannels, numFrames, frames.mix }, 0, numFrames);

    const auto blockRun = run;
    run.input = input;
    run.dry = dry;
    run.out = fromClassic;
    shiftClassic (glide, 0, numFrames);
    run.input = blockRun.input;
    run.dry = blockRun.dry;
    run.out = blockRun.out;

    const auto step = wanted == Mode::classic ? shareStep : -shareStep;

    for (int k = 0; k < numFrames; ++k)
    {
        classicShare = std::clamp (classicShare + step, 0.0f, 1.0f);
        const auto gain = 0.5f - 0.5f * std::cos (3.1415927f * classicShare);

        for (int c = 0; c < frames.numChannels; ++c)
        {
            const auto t = fromTracking[c][k];
            frames.output[c][first + k] = t + (fromClassic[c][k] - t) * gain;
        }
    }
}

float PitchShifter::pitchRatio (float semitones) const noexcept
{
    // The kernel works on whole vectors.
    std::array<float, ShifterKernels::maxLanes> shifts {}, ratios {};
    shifts[0] = semitones;
    kernels.pitchRatios (shifts.data(), ratios.data(), 1);
    return ratios[0];
}

float PitchShifter::readTap (int channel, float tapPhase) const noexcept
{
    const auto weight = 0.5f - 0.5f * std::cos (6.2831855f * tapPhase);

    auto position = static_cast<float> (writePosition) - (tapPhase * grain.length + grain.baseDelay);
    const auto numSamples = static_cast<float> (bufferLength);

    while (position < 0.0f)
        position += numSamples;

    while (position >= numSamples)
        position -= numSamples;

    const auto index = static_cast<int> (position);
    const auto fraction = position - static_cast<float> (index);

    // The index is already in range, so the wrap needs no division.
    const auto nextIndex = index + 1 == bufferLength ? 0 : index + 1;
    const auto* line = lines[channel];
    return (line[index] + (line[nextIndex] - line[index]) * fraction) * weight;
}

float PitchShifter::processSample (int channel, float input) noexcept
{
    auto* line = lines[channel];
    line[writePosition] = input;

    if (writePosition == 0)
        line[bufferLength] = input;

    const auto a = readTap (channel, halfOffsetPhase());
    const auto b = readTap (channel, phase);
    return a + b;
}
