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

/** When the connection to the display breaks, calls save and ends the app
    with code 1 (the framework would end it unsaved). Call on the message
    thread once the main window is shown; later calls do nothing. */
void saveWhenLost (std::function<void()> save);
} // namespace StandaloneDisplay
