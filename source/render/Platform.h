#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** What the renderer needs from the operating system, one source file per
    platform (the build picks it). */
namespace RenderPlatform
{
/** The command line's arguments (without the program name), with file names
    in any language intact. */
juce::StringArray getArguments (int argc, char* argv[]);

/** Makes the usual requests to stop a console program (Ctrl+C, and the
    signals or console events of a closing terminal or session) set the flag,
    which the render loop polls so that it can clean up. The loop cannot
    notice while the program waits (on a pipe that never delivers, a stalled
    network file), so a second request ends the program at once, as that
    request does by default, after removing the partial output itself. */
void stopOnRequest (std::atomic<bool>& stopRequested);

/** The partial output a second request to stop removes, or nullptr while
    there is none. The text must stay valid until it is replaced. */
void setPartialFile (const char* path);

/** True for a regular file, also through links: not a folder, a device, a
    pipe or a socket, whose reading may never end or never start. */
bool isRegularFile (const juce::File& file);

/** Creates a new, empty file, failing if one of that name exists, and marks
    it as in use by this program until it ends, however it ends, so that
    removeIfAbandoned leaves it alone meanwhile. */
juce::Result createFileInUse (const juce::File& file);

/** Removes a file that an earlier run left behind: only a regular file (a
    link is never followed or removed), unchanged for at least the given
    time, and in use by no running program. True when it was removed. */
bool removeIfAbandoned (const juce::File& file, juce::RelativeTime unchangedFor);

/** True when standard error is a terminal (a console on Windows), where a
    line can be redrawn in place; false for a pipe or a file. */
bool isStandardErrorATerminal();

/** True when both paths lead to the same file, through links or "..". */
bool isSameFile (const juce::File& a, const juce::File& b);

/** Moves a finished file over the target in one step, replacing it. */
juce::Result replaceFile (const juce::File& source, const juce::File& target);
} // namespace RenderPlatform
