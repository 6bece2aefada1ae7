#pragma once

#include <vector>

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

/** The lines of a spectrum around a target frequency, as a tuner with a fine
    resolution sees them: a Blackman-Harris window over the whole stretch,
    zero-padded to at least four times its length. */
struct LinesNear
{
    double frequency = 0.0; ///< of the strongest line within ±span of the target (placed between bins by a parabola)
    double cents = 0.0; ///< of that line, off the target
    double otherDb = -300.0; ///< the strongest other line within ±span, dB below the strongest (outside its main lobe)
    double otherFrequency = 0.0;
};

LinesNear linesNear (const float* samples, int numSamples, double sampleRate, double target, double span = 0.3);

/** A pitch contour, in cents (re 1 Hz), of a nearly sinusoidal signal on a
    grid of `hop` samples: the periods between rising zero crossings (placed
    between samples), each at the middle of its period, interpolated onto
    the grid and averaged over `smoothing` samples. Empty when the signal
    crosses zero fewer than three times. */
std::vector<double> pitchContour (const float* samples, int numSamples, double sampleRate, int hop, int smoothing);

/** The RMS, in cents, of `contour` less `reference` moved by `offset`
    cents, at the relative lag (in hops, 0 … maxLag; contour[i] is paired
    with reference[i + maxLag − lag]) that makes it least; `reference` must
    start maxLag hops before `contour`. */
double contourError (const std::vector<double>& contour, const std::vector<double>& reference, double offset, int maxLag);
} // namespace testsupport
