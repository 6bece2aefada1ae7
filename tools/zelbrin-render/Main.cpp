#include "OfflineRenderer.h"

#include <cstdio>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace
{
std::atomic<bool> stopRequested { false };

// The partial output, once there can be one, for the handler to remove.
std::atomic<const char*> partialFile { nullptr };

static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
               "a signal handler may only touch lock-free atomics");

/** The first SIGINT, SIGTERM or SIGHUP asks the render loop to stop, which
    keeps the old output and removes the partial one. The loop cannot notice
    while the program waits (on a pipe that never delivers, a stalled network
    file), so a second one ends the program at once, as that signal does by
    default, after removing the partial output itself. Only async-signal-safe
    calls here. */
extern "C" void onStopSignal (int signalNumber)
{
    if (! stopRequested.exchange (true))
        return;

    if (const auto* path = partialFile.load())
        ::unlink (path);

    // Delivered again, unhandled, as soon as this handler returns.
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

void stopOnSignals()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);

    // One handler at a time, so that two signals at once count as two.
    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&action.sa_mask, signalNumber);

    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signalNumber, &action, nullptr);
}

void printError (const juce::String& message)
{
    std::fprintf (stderr, "zelbrin-render: %s\n", message.toRawUTF8());
}
} // namespace

int main (int argc, char* argv[])
{
    // The processor's parameter tree talks to the message thread's machinery.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    RenderOptions options;

    if (const auto parsed = RenderOptions::parse (arguments, juce::File::getCurrentWorkingDirectory(), options); parsed.failed())
    {
        printError (parsed.getErrorMessage());
        return OfflineRenderer::badInput;
    }

    if (options.showHelp)
    {
        std::fputs (RenderOptions::getUsage().toRawUTF8(), stdout);
        return OfflineRenderer::succeeded;
    }

    if (options.showVersion)
    {
        std::puts (ZELBRIN_VERSION);
        return OfflineRenderer::succeeded;
    }

    // Stopping halfway leaves the output as it was: the loop notices and cleans up.
    stopOnSignals();

    // Past a file-size limit a write then fails and is reported, instead of
    // the signal killing the program with its partial file left behind.
    ::signal (SIGXFSZ, SIG_IGN);

    OfflineRenderer renderer (std::move (options));
    auto outcome = renderer.open();

    for (const auto& note : renderer.getNotes())
        printError ("note: " + note);

    if (outcome.exitStatus == OfflineRenderer::succeeded)
    {
        const auto partialPath = renderer.getTemporaryFile().getFullPathName().toStdString();
        partialFile = partialPath.c_str();
        outcome = renderer.render (stopRequested);
        partialFile = nullptr;
    }

    if (outcome.exitStatus != OfflineRenderer::succeeded)
        printError (outcome.message);

    return outcome.exitStatus;
}
