// libFuzzer target: any bytes as the standalone app's settings file. The app
// vets the file before the framework opens it; a file that passes is read as
// the app reads it (the framework's properties file, the device set-up's XML,
// the state's memory block into setStateInformation) and written back as the
// framework writes it at exit, which parses every value once more. Besides
// the sanitizers' checks and libFuzzer's timeout (a hang), every parameter
// must stay in range and the file written back must pass the vetting at the
// next start.

#include "FuzzSupport.h"

#include "app/StandaloneSettings.h"

#include <cstdint>

namespace
{
using namespace FuzzSupport;

/** The settings file of this run (the framework reads only files), removed at exit. */
const juce::File& settingsFile()
{
    static const struct Scratch
    {
        juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("zelbrin-settings-fuzzer", ".settings", false);
        ~Scratch() { file.deleteFile(); }
    } scratch;

    return scratch.file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Once, before the first input reaches the framework.
    [[maybe_unused]] static const bool frameworkReady = (initialiseFramework(), true);

    if (StandaloneSettings::vet (data, size).failed())
        return 0;

    const auto& file = settingsFile();

    if (! file.replaceWithData (data, size))
        fail ("cannot write", file.getFullPathName());

    static ZelbrinAudioProcessor processor;

    {
        juce::PropertiesFile settings (file, StandaloneSettings::options());

        if (! settings.isValidFile())
            fail ("the framework cannot read settings that passed");

        // What the app's window reads when it starts.
        settings.getXmlValue ("audioSetup");
        settings.getBoolValue ("shouldMuteInput", true);
        settings.getIntValue ("windowX", -100);

        juce::MemoryBlock state;

        if (state.fromBase64Encoding (settings.getValue ("filterState")) && state.getSize() > 0)
        {
            processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            checkParametersInRange (processor);
        }

        // What it writes when it quits.
        settings.setNeedsToBeSaved (true);

        if (! settings.saveIfNeeded())
            fail ("the framework cannot write the settings back");
    }

    // The framework writes values that are XML as indented elements, so a
    // file near the size limit may come back above it; anything smaller
    // must be read at the next start.
    juce::MemoryBlock written;

    if (! file.loadFileAsData (written))
        fail ("cannot read back", file.getFullPathName());

    if (written.getSize() <= StandaloneSettings::maximumSize)
        if (const auto verdict = StandaloneSettings::vet (written.getData(), written.getSize()); verdict.failed())
            fail ("the app refuses the settings it wrote:", verdict.getErrorMessage() + "\n" + written.toString());

    return 0;
}
