#include "PitchShifter.h"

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

    delayBuffer.setSize (2, bufferLength, false, false, false);
    reset();
}

void PitchShifter::reset() noexcept
{
    delayBuffer.clear();
    writePosition = 0;
    phase = 0.0f;
}

float PitchShifter::processSample (int channel, float input) noexcept
{
    delayBuffer.setSample (channel, writePosition, input);

    const auto a = readTap (channel, halfOffsetPhase());
    const auto b = readTap (channel, phase);
    return a + b;
}
