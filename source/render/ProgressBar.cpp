/*
 * Decides once, at construction, whether to show progress, then redraws one line of standard error
 * as the sample count grows. An update turns the count into thousandths and draws only when that
 * figure moves. Finishing sets a flag that silences later updates, and the destructor ends the
 * line if no one has yet.
 */
#include "ProgressBar.h"

#include "Duration.h"
#include "Platform.h"

#include <cstdio>

ProgressBar::ProgressBar (juce::int64 total, double rate)
    : totalSamples (juce::jmax<juce::int64> (total, 1))
    , sampleRate (rate)
    , totalText (formatDuration (total, rate))
    , enabled (RenderPlatform::isStandardErrorATerminal() && static_cast<double> (total) / rate > minimumSecondsShown)
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::update (juce::int64 done)
{
    if (! enabled || finished)
        return;

    // Redraw only when the shown figure changes: a terminal is slow next to the DSP.
    const auto permille = static_cast<int> (juce::jlimit<juce::int64> (0, 1000, done * 1000 / totalSamples));

    // The last figure starts at -1, so the first update draws even at 0; with 2,000,000 samples
    // the next redraw comes 2,000 samples later.
    if (permille != lastPermille)
    {
        lastPermille = permille;
        draw (done);
    }
}

void ProgressBar::finish()
{
    if (! enabled || finished)
        return;

    finished = true;
    std::fputc ('\n', stderr);
    std::fflush (stderr);
}

void ProgressBar::draw (juce::int64 done)
{
    constexpr int width = 40;
    done = juce::jlimit (juce::int64 {}, totalSamples, done);
    const auto fraction = static_cast<double> (done) / static_cast<double> (totalSamples);
    const auto filled = static_cast<int> (fraction * width);

    // The extra zeroed element ends the string.
    char bar[width + 1] {};

    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';

    std::fprintf (stderr, "\r[%s] %5.1f%%  %s of %s", bar, fraction * 100.0, formatDuration (done, sampleRate).toRawUTF8(), totalText.toRawUTF8());
    std::fflush (stderr);
}
