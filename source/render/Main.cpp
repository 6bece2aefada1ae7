#include "OfflineRenderer.h"
#include "Platform.h"

#include <cstdio>
#include <string>

namespace
{
std::atomic<bool> stopRequested { false };

void printError (const juce::String& message)
{
    std::fprintf (stderr, "zelbrin-render: %s\n", message.toRawUTF8());
}
} // namespace

int main (int argc, char* argv[])
{
    // The processor's parameter tree talks to the message thread's machinery.
    juce::ScopedJuceInitialiser_GUI juce;

    const auto arguments = RenderPlatform::getArguments (argc, argv);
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

    // Stopping halfway, while loading or rendering, leaves the output as it
    // was: the loops notice and clean up.
    RenderPlatform::stopOnRequest (stopRequested);

    OfflineRenderer renderer (std::move (options));
    auto outcome = renderer.open (stopRequested);

    for (const auto& note : renderer.getNotes())
        printError ("note: " + note);

    if (outcome.exitStatus == OfflineRenderer::succeeded)
        outcome = renderer.render (stopRequested);

    if (outcome.exitStatus != OfflineRenderer::succeeded)
        printError (outcome.message);

    return outcome.exitStatus;
}
