#pragma once

namespace testsupport
{
/** Power of one frequency in a Hann-windowed stretch of signal (Goertzel). */
double powerAt (const float* samples, int numSamples, double frequency, double sampleRate);

/** The strongest spectral line of a Hann-windowed stretch of signal between
    low and high Hz: a 1 Hz scan, refined to 0.02 Hz around its best. */
double strongestFrequency (const float* samples, int numSamples, double sampleRate, double low, double high);

/** How far apart the lines of the two-tap shifter's output lie: it turns a
    sine into a comb of lines spaced by the rate at which its grains restart,
    |1 − ratio| × sample rate ÷ grain length, around ratio × the input. */
double grainRate (double ratio, double sampleRate);
} // namespace testsupport
