#pragma once

#include <juce_core/juce_core.h>

/** A one-line progress bar on standard error, redrawn in place. It draws only
    when standard error is a terminal and the work is long enough to wait for,
    so scripts and logs stay quiet. */
class ProgressBar
{
public:
    /** total is the number of samples to render at the given sample rate. */
    ProgressBar (juce::int64 total, double sampleRate);
    ~ProgressBar();

    void update (juce::int64 done);

    /** Ends the line (on success or failure) so later messages start cleanly. */
    void finish();

    static constexpr double minimumSecondsShown = 5.0;

private:
    void draw (juce::int64 done);

    const juce::int64 totalSamples;
    const double sampleRate;
    const juce::String totalText;
    const bool enabled;
    int lastPermille = -1;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (ProgressBar)
};
