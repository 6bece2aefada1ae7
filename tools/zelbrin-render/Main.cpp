#include "OfflineRenderer.h"

#include <csignal>
#include <cstdio>

namespace
{
std::atomic<bool> stopRequested { false };

extern "C" void requestStop (int)
{
    stopRequested = true;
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
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);
    std::signal (SIGHUP, requestStop);

    // Past a file-size limit a write then fails and is reported, instead of
    // the signal killing the program with its partial file left behind.
    std::signal (SIGXFSZ, SIG_IGN);

    OfflineRenderer renderer (std::move (options));
    auto outcome = renderer.open();

    for (const auto& note : renderer.getNotes())
        printError ("note: " + note);

    if (outcome.exitStatus == OfflineRenderer::succeeded)
        outcome = renderer.render (stopRequested);

    if (outcome.exitStatus != OfflineRenderer::succeeded)
        printError (outcome.message);

    return outcome.exitStatus;
}
