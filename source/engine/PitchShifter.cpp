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
    shift = 0.0f;
    held = { 0.0f, grain.length, (1.0f - pitchRatio (0.0f)) / grain.length };
    reset();
}

void PitchShifter::reset() noexcept
{
    std::fill (storage.begin(), storage.end(), 0.0f);
    writePosition = 0;
    phase = 0.0f;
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

    for (int first = 0; first < frames.numFrames; first += ShifterKernels::maxFrames)
    {
        // The whole run's input goes into the lines before any tap reads. A
        // tap reads at least a grain back, and a run is far shorter than the
        // rest of the line, so no read of this run can see a sample stored
        // for a later frame of it.
        run.first = first;
        run.numFrames = std::min (ShifterKernels::maxFrames, frames.numFrames - first);
        run.phase = phase;
        run.firstWritePosition = writePosition;
        run.grain = grainOfNextRun();

        if (glide.isMoving())
        {
            run.glide = &glide;
        }
        else
        {
            run.glide = nullptr;
            run.step = heldStep (glide.getTarget(), run.grain.length);
        }

        phase = kernels.shift (run);
        writePosition += run.numFrames;

        if (writePosition >= bufferLength)
            writePosition -= bufferLength;
    }

    if (frames.numFrames > 0)
        shift = glide.current();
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
