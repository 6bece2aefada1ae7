#pragma once

#include "PlainPitchRatio.h"
#include "engine/PitchShifter.h"
#include "processor/Parameters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <deque>
#include <limits>

namespace testsupport
{
/** The obviously-correct per-sample block loop and shifter, written out step
    by step: a power function every sample, each channel reading its own two
    taps with a cosine each, library remainders and a modulo for the wrap.
    The processor's block engine must stay within 2e-6 of it, with the
    same grain phase and shift readout. */
class PlainBlockProcessor
{
public:
    struct Snapshot
    {
        float bend = Parameters::bend.defaultValue, range = Parameters::range.defaultValue, fine = Parameters::fine.defaultValue,
              mix = Parameters::mix.defaultValue, smooth = Parameters::smooth.defaultValue;
    };

    /** dryDelaySamples: how late the mix hears the dry input (0 unless aligned with other tracks). */
    void prepare (double newSampleRate, int maximumBlockSize, int dryDelaySamples = 0)
    {
        sampleRate = newSampleRate;

        for (auto& history : dryHistory)
            history.assign (static_cast<size_t> (dryDelaySamples), 0.0f);

        // The geometry is the shifter's own (and checked on its own); what
        // is judged here is the arithmetic of every sample.
        windowLength = (float) PitchShifter::windowLengthFor (newSampleRate);
        baseDelay = windowLength + 4.0f;
        bufferLength = PitchShifter::bufferLengthFor (newSampleRate, maximumBlockSize);
        lines.setSize (2, bufferLength);
        lines.clear();
        writePosition = 0;
        phase = 0.0f;

        bendTarget = 0.0f;
    }

    void process (juce::AudioBuffer<float>& buffer, const Snapshot& parameters)
    {
        const auto fineSemitones = parameters.fine / 100.0f;
        const auto mix = parameters.mix / 100.0f;
        const auto glideSteps = (int) std::floor ((double) parameters.smooth / 1000.0 * sampleRate);

        // A new Bend (not one approximately equal to the last) glides there
        // from the last one; the shift follows it linearly, by the
        // framework's linear smoothed value, over the Smoothing time, and
        // whatever is left of that when the block ends is skipped.
        const auto fromShift = bendTarget * parameters.range + fineSemitones;
        auto steps = 0;

        if (! matches (parameters.bend, bendTarget))
        {
            bendTarget = parameters.bend;
            steps = glideSteps;
        }

        shiftSmoothed.reset (steps);
        shiftSmoothed.setCurrentAndTargetValue (fromShift);
        shiftSmoothed.setTargetValue (bendTarget * parameters.range + fineSemitones);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto semitones = shiftSmoothed.getNextValue();
            const auto ratio = pitchRatio (semitones);
            lastShift = semitones;

            phase = phase + (1.0f - ratio) / windowLength;
            phase = phase - std::floor (phase);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const auto x = buffer.getSample (c, i);
                lines.setSample (c, writePosition, x);
                const auto a = readTap (c, std::fmod (phase + 0.5f, 1.0f));
                const auto b = readTap (c, phase);
                const auto wet = a + b;

                dryHistory[c].push_back (x);
                const auto dry = dryHistory[c].front();
                dryHistory[c].pop_front();

                buffer.setSample (c, i, (wet - dry) * mix + dry);
            }

            writePosition = writePosition + 1;
            if (writePosition == bufferLength)
                writePosition = 0;
        }
    }

    float lastShift = 0.0f;

private:
    float readTap (int channel, float p) const
    {
        const auto weight = 0.5f - 0.5f * std::cos (6.2831855f * p);
        auto position = (float) writePosition - (p * windowLength + baseDelay);
        const auto n = (float) lines.getNumSamples();
        while (position < 0.0f)
            position += n;
        while (position >= n)
            position -= n;

        const auto index = (int) position;
        const auto frac = position - (float) index;
        const auto next = (index + 1) % lines.getNumSamples();
        const auto* s = lines.getReadPointer (channel);
        return (s[index] + (s[next] - s[index]) * frac) * weight;
    }

    static bool matches (float a, float b)
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;
        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<float>::min()
               || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    double sampleRate = 0.0;
    int bufferLength = 0, writePosition = 0;
    float windowLength = 0.0f, baseDelay = 0.0f, phase = 0.0f;
    juce::AudioBuffer<float> lines;
    std::deque<float> dryHistory[2];
    float bendTarget = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> shiftSmoothed;
};
} // namespace testsupport
