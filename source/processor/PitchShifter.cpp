#include "PitchShifter.h"

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr int numDelayChannels = 2;
} // namespace

void PitchShifter::prepare (double sampleRate, int maximumBlockSize)
{
    // A 45 ms grain: long enough for low voices, short enough to keep the
    // delay playable live. Bounded so tiny or huge sample rates stay sane.
    const auto window = juce::jlimit (256, 4096, static_cast<int> (sampleRate * 0.045));
    windowLength = static_cast<float> (window);
    baseDelay = windowLength + 4.0f;

    // Room for a whole block plus the longest tap delay (2 windows + 4) with margin.
    bufferLength = juce::jmax (0, maximumBlockSize) - static_cast<int> (windowLength * -3.0f) + 16;

    delayBuffer.setSize (numDelayChannels, bufferLength, false, false, false);
    delayBuffer.clear();

    writePosition = 0;
    phase = 0.0f;
}

void PitchShifter::advancePhase (float ratio) noexcept
{
    phase = phase + (1.0f - ratio) / windowLength;
    phase = phase - std::floor (phase);

    // A non-finite ratio would leave the phase, and with it every later read
    // position, undefined for good: restart the grain instead.
    if (! std::isfinite (phase))
        phase = 0.0f;
}

PitchShifter::TapRead PitchShifter::locateTap (float tapPhase) const noexcept
{
    TapRead tap;
    tap.weight = 0.5f - 0.5f * std::cos (twoPi * tapPhase);

    auto position = static_cast<float> (writePosition) - (tapPhase * windowLength + baseDelay);
    const auto numSamples = static_cast<float> (delayBuffer.getNumSamples());

    while (position < 0.0f)
        position += numSamples;

    while (position >= numSamples)
        position -= numSamples;

    tap.index = static_cast<int> (position);
    tap.fraction = position - static_cast<float> (tap.index);
    tap.nextIndex = (tap.index + 1) % delayBuffer.getNumSamples();
    return tap;
}

float PitchShifter::readTap (int channel, float tapPhase) const noexcept
{
    return readLine (delayBuffer.getReadPointer (channel), locateTap (tapPhase));
}

float PitchShifter::processSample (int channel, float input) noexcept
{
    delayBuffer.setSample (channel, writePosition, input);

    const auto a = readTap (channel, halfOffsetPhase());
    const auto b = readTap (channel, phase);
    return a + b;
}

void PitchShifter::advanceWrite() noexcept
{
    if (++writePosition == bufferLength)
        writePosition = 0;
}

void PitchShifter::processFrame (const float* input, float* wet, int numChannels) noexcept
{
    // The taps' weights and read positions depend only on the phase and the
    // write position, so they are worked out once for all channels.
    const auto tapA = locateTap (halfOffsetPhase());
    const auto tapB = locateTap (phase);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* line = delayBuffer.getWritePointer (channel, 0);
        line[writePosition] = input[channel];
        wet[channel] = readLine (line, tapA) + readLine (line, tapB);
    }

    advanceWrite();
}
