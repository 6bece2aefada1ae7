#include "StandaloneShutdown.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace StandaloneShutdown
{
namespace
{
    // Written by the signal handler, read on the message thread.
    int wakeUpPipe[2] { -1, -1 };

    void onTerminationSignal (int)
    {
        // Only async-signal-safe work here: one byte wakes the message loop.
        const auto savedErrno = errno;
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write (wakeUpPipe[1], &byte, 1);
        errno = savedErrno;
    }

    void onWakeUp (int fd)
    {
        char bytes[16];
        while (::read (fd, bytes, sizeof (bytes)) > 0)
        {
        }

        // The framework's app saves the state and quits, as it does when the
        // desktop session asks it to.
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
} // namespace

void quitOnTerminationSignal()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (wakeUpPipe[0] >= 0 || ::pipe (wakeUpPipe) != 0)
        return;

    for (auto fd : wakeUpPipe)
    {
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        ::fcntl (fd, F_SETFL, O_NONBLOCK);
    }

    juce::LinuxEventLoop::registerFdCallback (wakeUpPipe[0], onWakeUp);

    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    // This replaces the framework's own SIGINT handler, which quits unsaved.
    for (const auto signalNumber : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction (signalNumber, &action, nullptr);
}
} // namespace StandaloneShutdown
