#include "PitchShifter.h"

#include <algorithm>
#include <array>

int PitchShifter::windowLengthFor (double sampleRate) noexcept
{
    // A 45 ms grain: long enough for low voices, short enough to keep the
    // delay playable live. Bounded so tiny or huge sample rates stay sane.
    // (Limited before the conversion to int, so no rate can overflow it.)
    const auto unlimited = sampleRate * 0.045;
    return unlimited >= 4096.0 ? 4096 : (unlimited >= 256.0 ? static_cast<int> (unlimited) : 256);
}

double PitchShifter::restingDelayFor (double sampleRate) noexcept
{
    // At phase 0 the half-offset tap alone is heard, half a window beyond
    // the shortest delay.
    return 1.5 * windowLengthFor (sampleRate) + 4.0;
}

int PitchShifter::bufferLengthFor (double sampleRate, int maximumBlockSize) noexcept
{
    // Room for a whole block plus the longest tap delay (2 windows + 4) with margin.
    const auto window = static_cast<float> (windowLengthFor (sampleRate));
    return juce::jmax (0, maximumBlockSize) - static_cast<int> (window * -3.0f) + 16;
}

void PitchShifter::prepare (double sampleRate, int maximumBlockSize)
{
    windowLength = static_cast<float> (windowLengthFor (sampleRate));
    baseDelay = windowLength + 4.0f;
    bufferLength = bufferLengthFor (sampleRate, maximumBlockSize);

    delayBuffer.setSize (2, bufferLength + linePadding, false, false, false);
    kernels = ShifterKernels::forThisMachine();
    lookahead = {};
    reset();
}

void PitchShifter::reset() noexcept
{
    delayBuffer.clear();
    writePosition = 0;
    phase = 0.0f;
}

size_t PitchShifter::getStorageBytes() const noexcept
{
    return static_cast<size_t> (delayBuffer.getNumChannels() * delayBuffer.getNumSamples()) * sizeof (float);
}

void PitchShifter::process (float ratio, const Frames& frames) noexcept
{
    shiftFrames ((1.0f - ratio) / windowLength, nullptr, frames);
}

void PitchShifter::processGliding (ShifterKernels::Glide& glide, const Frames& frames) noexcept
{
    shiftFrames (0.0f, &glide, frames);
}

void PitchShifter::shiftFrames (float step, ShifterKernels::Glide* glide, const Frames& frames) noexcept
{
    jassert (frames.numFrames >= 1 && frames.numFrames <= maxFrames && frames.numChannels <= 2);

    // The whole run's input goes into the lines before any tap reads. A tap
    // reads at least a window back, and a run is far shorter than the rest
    // of the line, so no read of this run can see a sample stored for a
    // later frame of it.
    ShifterKernels::Run run;
    run.phase = phase;
    run.step = step;
    run.glide = glide;
    run.lookahead = &lookahead;
    run.numFrames = frames.numFrames;
    run.firstWritePosition = writePosition;
    run.lineLength = bufferLength;
    run.windowLength = windowLength;
    run.baseDelay = baseDelay;
    run.lines = delayBuffer.getArrayOfWritePointers();
    run.input = frames.input;
    run.dry = frames.dry != nullptr ? frames.dry : frames.input;
    run.out = frames.output;
    run.numChannels = frames.numChannels;
    run.mix = frames.mix;
    phase = kernels.shift (run);

    writePosition += frames.numFrames;

    if (writePosition >= bufferLength)
        writePosition -= bufferLength;
}

float PitchShifter::pitchRatio (float semitones) const noexcept
{
    // The kernel works on whole vectors.
    std::array<float, ShifterKernels::maxLanes> shifts {}, ratios {};
    shifts[0] = semitones;
    kernels.pitchRatios (shifts.data(), ratios.data(), 1);
    return ratios[0];
}

PitchShifter::TapRead PitchShifter::locateTap (float tapPhase) const noexcept
{
    TapRead tap;
    tap.weight = 0.5f - 0.5f * std::cos (6.2831855f * tapPhase);

    auto position = static_cast<float> (writePosition) - (tapPhase * windowLength + baseDelay);
    const auto numSamples = static_cast<float> (bufferLength);

    while (position < 0.0f)
        position += numSamples;

    while (position >= numSamples)
        position -= numSamples;

    tap.index = static_cast<int> (position);
    tap.fraction = position - static_cast<float> (tap.index);

    // The index is already in range, so the wrap needs no division.
    tap.nextIndex = tap.index + 1 == bufferLength ? 0 : tap.index + 1;
    return tap;
}

float PitchShifter::processSample (int channel, float input) noexcept
{
    auto* line = delayBuffer.getWritePointer (channel);
    line[writePosition] = input;

    if (writePosition == 0)
        line[bufferLength] = input;

    const auto read = [line] (const TapRead& tap)
    { return (line[tap.index] + (line[tap.nextIndex] - line[tap.index]) * tap.fraction) * tap.weight; };

    const auto a = read (locateTap (halfOffsetPhase()));
    const auto b = read (locateTap (phase));
    return a + b;
}
