#include "StandaloneDisplay.h"

namespace StandaloneDisplay
{
// A Windows desktop app always has its desktop; when the session ends,
// Windows asks the app to quit through its windows, which saves.
juce::String findProblem()
{
    return {};
}

void saveWhenLost (std::function<void()>)
{
}
} // namespace StandaloneDisplay
