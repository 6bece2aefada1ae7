#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** The standalone app's display. The framework crashes when it cannot
    open one and may wait for ever for one that does not answer; and when
    the display goes away under a running app, it ends the process at once.
    The build picks the platform's source file; where the platform has no
    such trouble (Windows), both do nothing. */
namespace StandaloneDisplay
{
/** Why no window can be opened, in one line for the terminal, or nothing
    when one can. Call before the framework opens its display. */
juce::String findProblem();

/** Calls save when the connection to the display breaks, before the
    framework ends the app. Call on the message thread once the main window
    is shown; later calls do nothing. */
void saveWhenLost (std::function<void()> save);
} // namespace StandaloneDisplay
