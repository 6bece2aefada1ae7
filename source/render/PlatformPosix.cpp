#include "Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

bool isRegularFile (const juce::File& file)
{
    struct stat info = {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::Result createFileInUse (const juce::File& file)
{
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

    if (descriptor < 0)
        return juce::Result::fail (std::strerror (errno));

    // The lock goes with the process, whether it exits or is killed. The
    // descriptor stays open for that; a file system without locks leaves
    // the file to removeIfAbandoned's age rule alone.
    ::flock (descriptor, LOCK_EX | LOCK_NB);
    return juce::Result::ok();
}

bool removeIfAbandoned (const juce::File& file, juce::RelativeTime unchangedFor)
{
    const auto* path = file.getFullPathName().toRawUTF8();
    struct stat named = {};

    // Looked at before it is opened, so that no device is ever opened.
    if (::lstat (path, &named) != 0 || ! S_ISREG (named.st_mode)
        || static_cast<double> (std::time (nullptr) - named.st_mtime) < unchangedFor.inSeconds())
        return false;

    const auto descriptor = ::open (path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    // The lock is free only when the program that made the file has ended;
    // the file is still the one looked at, not one put in its place since.
    struct stat opened = {};
    const auto removed = ::fstat (descriptor, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino
                         && ::flock (descriptor, LOCK_EX | LOCK_NB) == 0 && ::unlink (path) == 0;
    ::close (descriptor);
    return removed;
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
