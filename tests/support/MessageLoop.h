#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's own step of its message loop. Its public wrapper,
// MessageManager::runDispatchLoopUntil, exists only when the framework is
// built with JUCE_MODAL_LOOPS_PERMITTED, which would change the shipped app's
// menus and file dialogs; runDispatchLoop and stopDispatchLoop work once per
// process (the quit flag is never cleared, and later messages are dropped).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace testsupport
{
/** Runs the message loop of the calling (message) thread until the condition
    holds or the time runs out; returns whether the condition came true. */
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}
} // namespace testsupport
