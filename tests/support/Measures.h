#pragma once

// What the tests and the measuring tool read off a rendering in time: steps,
// levels and when a swell comes out.

#include <cstddef>
#include <vector>

namespace testsupport
{
/** The largest sample-to-sample step within [from, to). */
double largestStep (const std::vector<float>& x, size_t from, size_t to);

/** Where the largest sample-to-sample step within [from, to) ends. */
size_t whereLargestStep (const std::vector<float>& x, size_t from, size_t to);

/** The level, in dB RMS, within [from, to). */
double rmsDb (const std::vector<float>& x, size_t from, size_t to);

/** The step a clean sine makes at its steepest, at the amplitude and the
    frequency the signal has around sample `at`: the largest |x| within 1.5
    periods, and the period between the rising zero crossings around it. */
double cleanSineStepAround (const std::vector<float>& x, size_t at, double sampleRate);

/** Where a swell (a dip in level, symmetric in time) of a steady tone at
    `frequency` lies within [from, to): the centre of the dip in a
    Hann-weighted amplitude over `window` samples, whose symmetric shape
    leaves the centre where it is. */
double swellCentre (const std::vector<float>& x, double frequency, double sampleRate, size_t from, size_t to, int window = 2048);
} // namespace testsupport
