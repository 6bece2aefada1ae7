#pragma once

#include "TrackerKernels.h"

#include <cstdint>
#include <vector>

/** How closely a stretch of signal matches an earlier stretch: the lag with
    the smallest squared difference (refined between whole samples by a
    parabola) and that difference as a fraction of the two stretches' energy
    (0: the same waveform, about 1: unrelated, 2: inverted). */
struct LagMatch
{
    float lag = 0.0f;
    float mismatch = 1.0f;
};

/** The best lag in [shortest, longest] between x[j] and x[j + lag] for
    j in [0, windowLength): x holds windowLength + longest + 1 samples and
    a vector's worth more that it may read. `scratch` holds
    longest − shortest + 1 + TrackerKernels::maxLanes floats. The cost is
    windowLength × (longest − shortest + 1) multiply-adds, as vectors over
    the lags. */
LagMatch bestLag (const TrackerKernels& kernels, const float* x, int windowLength, int shortest, int longest, float* scratch) noexcept;

/** The fewest whole periods not shorter than atLeast samples, rounded to a
    whole number of samples: a comparison window over which a periodic
    waveform's every part counts once, wherever the window starts. */
int wholePeriodsOver (float period, int atLeast) noexcept;

/** The shifter's delay lines as the tracker reads them: per channel
    lineLength samples written circularly, the newest just before
    writePosition. One channel or two (their mean is analysed). */
struct LineView
{
    const float* const* lines = nullptr;
    int numChannels = 0;
    int lineLength = 0;
    int writePosition = 0;
};

/** Finds the period of the input while it has one, reading the input from
    the shifter's own delay lines (nothing is copied frame by frame).

    Every hop (about 21 ms) the newest stretch of the lines is decimated to
    about 6 kHz (a boxcar of D frames times a two-point average, D a power
    of two; one vector kernel for both channels) and the cumulative mean
    normalised difference function of the last ~11 ms against lags up to
    the longest period (70 Hz) picks the first clear dip; a parabola places
    it between decimated samples, and a search of a few whole-rate lags
    around it refines it to a fraction of a sample. While a period is
    tracked, three hops in four look only near the last period and its
    half (the normalised difference of 16 lags around each); a full scan
    runs on the fourth, and at once whenever the near look finds no clear
    dip. A period is reported only while the dips are deep at both rates
    for two analyses in a row; two shallow ones in a row (or one very
    shallow) drop it.

    prepare() allocates; advance() allocates, locks and waits for nothing,
    and its cost per hop is bounded (two small difference functions). */
class PeriodTracker
{
public:
    /** The shortest and longest periods looked for, as frequencies. */
    static constexpr double highestFrequency = 1600.0, lowestFrequency = 70.0;

    /** linesHold: how many frames behind the write position the lines keep. */
    void prepare (double sampleRate, int linesHold);
    void reset() noexcept;

    /** How many frames behind the write position the lines must keep: what
        an analysis reads, and how far back a warm start's first one is. */
    int historyNeeded() const noexcept { return history + warmStartBack; }
    int hopFrames() const noexcept { return hop * decimation; }

    /** Counts frames the shifter has just written into the lines; once a
        hop has passed since the last analysis, analyses the newest input. */
    void advance (const LineView& lines, int numFrames) noexcept;

    /** Two analyses at once, a hop apart (or as far as the lines allow), of
        the input already in the lines: a period can be reported from the
        next frame on (used when the mode is switched on while audio plays). */
    void warmStart (const LineView& lines) noexcept;

    /** The period, in samples at the full rate, while tracking; 0 otherwise. */
    float getPeriod() const noexcept { return tracking ? period : 0.0f; }
    bool isTracking() const noexcept { return tracking; }

    /** The last analysis: its normalised dip depth (0 clear … 1 none) at the
        decimated and at the full rate. */
    float getCoarseDip() const noexcept { return coarseDip; }
    float getFineMismatch() const noexcept { return fineMismatch; }

    float getLongestPeriod() const noexcept { return longestPeriod; }

    /** The lowest pitch followed: lowestFrequency, unless the lines are too
        short for its periods at this rate. */
    double getLowestFrequency() const noexcept { return lowestFollowed; }
    float getShortestPeriod() const noexcept { return shortestPeriod; }
    int getDecimation() const noexcept { return decimation; }

    const TrackerKernels& getKernels() const noexcept { return kernels; }

    /** Analyses run since prepare, and how many of them scanned every lag. */
    std::int64_t getAnalysisCount() const noexcept { return analyses; }
    std::int64_t getFullScanCount() const noexcept { return fullScans; }

private:
    void analyse (const LineView& lines, int framesBack) noexcept;
    void decimateInto (const LineView& lines, int end) noexcept;
    void energiesOf (int firstLag, int count) noexcept;
    bool scanNear (float& lag) noexcept;
    float scanAll() noexcept;

    double sampleRate = 0.0, lowestFollowed = lowestFrequency;
    int decimation = 1, hop = 64, window = 64;
    int shortestLag = 2, longestLag = 80; // decimated
    float shortestPeriod = 0.0f, longestPeriod = 0.0f;
    int history = 0, warmStartBack = 0, sinceAnalysis = 0, hopsSinceFullScan = 0;

    TrackerKernels kernels;

    // Work areas for one analysis.
    std::vector<float> boxcars, coarse, fineSegment, products, energies, difference, lagScratch;

    float period = 0.0f, coarseLag = 0.0f, coarseDip = 1.0f, fineMismatch = 1.0f;
    bool tracking = false;
    int voicedRun = 0, unvoicedRun = 0;
    std::int64_t analyses = 0, fullScans = 0;
};
