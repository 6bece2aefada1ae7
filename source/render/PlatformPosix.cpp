#include "Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::atomic<bool>* stopFlag = nullptr;

// The partial output, once there can be one, for the handler to remove.
std::atomic<const char*> partialFile { nullptr };

static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
               "a signal handler may only touch lock-free atomics");

/** The first SIGINT, SIGTERM or SIGHUP sets the flag; a second one removes
    the partial output and ends the program as that signal does by default.
    Only async-signal-safe calls here. */
extern "C" void onStopSignal (int signalNumber)
{
    if (! stopFlag->exchange (true))
        return;

    if (const auto* path = partialFile.load())
        ::unlink (path);

    // Delivered again, unhandled, as soon as this handler returns.
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}
} // namespace

namespace RenderPlatform
{
juce::StringArray getArguments (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    return arguments;
}

void stopOnRequest (std::atomic<bool>& stopRequested)
{
    stopFlag = &stopRequested;

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);

    // One handler at a time, so that two signals at once count as two.
    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&action.sa_mask, signalNumber);

    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signalNumber, &action, nullptr);

    // Past a file-size limit a write then fails and is reported, instead of
    // the signal killing the program with its partial file left behind.
    std::signal (SIGXFSZ, SIG_IGN);
}

void setPartialFile (const char* path)
{
    partialFile = path;
}

bool isStandardErrorATerminal()
{
    return ::isatty (STDERR_FILENO) == 1;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    struct stat sa = {};
    struct stat sb = {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0
           && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::Result replaceFile (const juce::File& source, const juce::File& target)
{
    if (std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail (std::strerror (errno));

    return juce::Result::ok();
}
} // namespace RenderPlatform
