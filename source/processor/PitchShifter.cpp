#include "PitchShifter.h"

void PitchShifter::prepare (double sampleRate, int maximumBlockSize)
{
    // A 45 ms grain: long enough for low voices, short enough to keep the
    // delay playable live. Bounded so tiny or huge sample rates stay sane.
    // (Limited before the conversion to int, so no rate can overflow it.)
    const auto unlimited = sampleRate * 0.045;
    const auto window = unlimited >= 4096.0 ? 4096 : (unlimited >= 256.0 ? static_cast<int> (unlimited) : 256);
    windowLength = static_cast<float> (window);
    baseDelay = windowLength + 4.0f;

    // Room for a whole block plus the longest tap delay (2 windows + 4) with margin.
    bufferLength = juce::jmax (0, maximumBlockSize) - static_cast<int> (windowLength * -3.0f) + 16;

    delayBuffer.setSize (2, bufferLength, false, false, false);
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
