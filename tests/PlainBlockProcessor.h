/*
 * Computes the pitch shift one sample at a time, as a reference for a faster engine's output. Each
 * block takes one snapshot of the settings; each sample then steps the bend, turns it into a
 * ratio, moves the phase, blends every channel and moves the write position, in that order. Call
 * prepare before process, which relies on the sample rate and the shifter set up there.
 */
#pragma once

#include "processor/PitchShifter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>

/** The obviously-correct per-sample block loop, written out step by step
    with the shifter's per-channel calls and a power function every sample.
    The processor's optimised loop must match it bit for bit. */
class PlainBlockProcessor
{
public:
    struct Snapshot
    {
        float bend = 0.0f, range = 2.0f, fine = 0.0f, mix = 100.0f, smooth = 8.0f;
    };

    void prepare (double newSampleRate, int maximumBlockSize)
    {
        sampleRate = newSampleRate;
        shifter.prepare (newSampleRate, maximumBlockSize);
        bendSmoothed.setCurrentAndTargetValue (0.0f);
    }

    void process (juce::AudioBuffer<float>& buffer, const Snapshot& parameters)
    {
        const auto fineSemitones = parameters.fine / 100.0f;
        const auto mix = parameters.mix / 100.0f;
        /* Rounded down to whole samples: 8 ms at 44.1 kHz is 352.8, so 352 steps. */
        const auto glideSteps = (int) std::floor ((double) parameters.smooth / 1000.0 * sampleRate);

        /* reset also jumps to the current target, ending a glide the last block left unfinished.
           It must precede setTargetValue, so that a new glide starts from there with this block's
           step count. */
        bendSmoothed.reset (glideSteps);

        if (! matches (parameters.bend, bendSmoothed.getTargetValue()))
            bendSmoothed.setTargetValue (parameters.bend);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto v = bendSmoothed.getNextValue();
            const auto semitones = v * parameters.range + fineSemitones;
            /* Twelve semitones double the ratio: a bend of 1 with a range of 12 and no fine gives
               2. */
            const auto ratio = std::pow (2.0f, semitones / 12.0f);
            lastShift = semitones;

            shifter.advancePhase (ratio);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const auto x = buffer.getSample (c, i);
                const auto wet = shifter.processSample (c, x);
                buffer.setSample (c, i, (wet - x) * mix + x);
            }

            shifter.advanceWrite();
        }
    }

    float lastShift = 0.0f;

private:
    /* Equal within a relative epsilon, or within the smallest normal float near zero. Non-finite
       values are compared directly, as infinity minus infinity is NaN. */
    static bool matches (float a, float b)
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;
        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<float>::min()
               || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    double sampleRate = 0.0;
    PitchShifter shifter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bendSmoothed;
};
