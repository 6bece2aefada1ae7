#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

/** A length of audio as it is shown everywhere: m:ss.mmm, or h:mm:ss.mmm
    from an hour on. Whole milliseconds, rounded down, so a length never
    shows as more than it is. */
inline juce::String formatDuration (juce::int64 samples, double sampleRate)
{
    // Beyond any real file, but a header can claim anything.
    constexpr double longest = 1.0e15;
    const auto milliseconds = static_cast<juce::int64> (std::clamp (std::floor (static_cast<double> (samples) * 1000.0 / sampleRate), 0.0, longest));
    const auto seconds = milliseconds / 1000;
    const auto hours = seconds / 3600;
    const auto minutes = seconds / 60 % 60;

    const auto secondsAndMilliseconds = juce::String (seconds % 60).paddedLeft ('0', 2) + "." + juce::String (milliseconds % 1000).paddedLeft ('0', 3);

    if (hours > 0)
        return juce::String (hours) + ":" + juce::String (minutes).paddedLeft ('0', 2) + ":" + secondsAndMilliseconds;

    return juce::String (minutes) + ":" + secondsAndMilliseconds;
}
