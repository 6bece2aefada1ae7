#include "StandaloneDisplay.h"
#include "StandaloneJackMidi.h"
#include "StandaloneRepaints.h"
#include "StandaloneSettings.h"
#include "StandaloneSettingsDialog.h"
#include "StandaloneShutdown.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdio>

namespace
{
/** The standalone app: the framework's own window, plug-in holder and
    settings keys, as its stock application object uses them, with what the
    app needs around them. Before the framework reads the settings file the
    app vets it, and moves a damaged one aside; it needs a display that
    answers before it opens its window; termination signals and a lost
    display save like the close button. While it plays through JACK it also
    has a JACK MIDI input port; its settings dialog keeps its content inside. */
class ZelbrinStandaloneApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        if (const auto problem = StandaloneDisplay::findProblem(); problem.isNotEmpty())
        {
            std::fprintf (stderr, "Zelbrin: %s\n", problem.toRawUTF8());
            setApplicationReturnValue (1);
            quit();
            return;
        }

        StandaloneShutdown::quitOnTerminationSignal();

        const auto options = StandaloneSettings::options();
        const auto setAside = StandaloneSettings::setAsideIfDamaged (options.getDefaultFile());

        // A damaged file that could not be moved is neither read nor
        // overwritten: this session keeps its settings in memory.
        settings = std::make_unique<juce::PropertiesFile> (setAside && ! setAside->moved ? juce::File() : options.getDefaultFile(), options);

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(),
                                                                     juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                                     settings.get(),
                                                                     false);
        mainWindow->setVisible (true);

        // The port's messages go where the framework's MIDI inputs send theirs.
        auto& holder = *mainWindow->pluginHolder;
        jackMidi = std::make_unique<StandaloneJackMidi> (holder.deviceManager, holder.player, getApplicationName() + " MIDI");
        settingsDialog = std::make_unique<StandaloneSettingsDialog>();

        StandaloneRepaints::keepWindowsRepainting();
        StandaloneDisplay::saveWhenLost ([this]
                                         { saveNow(); });

        if (setAside)
            tellAbout (*setAside);
    }

    void shutdown() override
    {
        settingsDialog = nullptr;
        jackMidi = nullptr;
        mainWindow = nullptr;

        if (settings != nullptr)
            settings->saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // A dialog open in the window (the notice, a file chooser) closes first.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
                                         {
                                             if (auto* app = JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    /** What the app saves when it quits, saved at once, for when it cannot
        quit as usual. */
    void saveNow()
    {
        if (mainWindow != nullptr)
        {
            mainWindow->pluginHolder->savePluginState();
            mainWindow->pluginHolder->saveAudioDeviceState();
        }

        settings->saveIfNeeded();
    }

    /** Says once, on the terminal and over the window, that the old
        settings were unreadable and where they were kept. */
    void tellAbout (const StandaloneSettings::SetAside& setAside)
    {
        const auto notice = setAside.describe();
        std::fprintf (stderr, "Zelbrin: %s\n", notice.toRawUTF8());

        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle ("Zelbrin could not read its settings")
                                          .withMessage (notice)
                                          .withButton ("OK")
                                          .withAssociatedComponent (mainWindow.get()),
                                      nullptr);
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<StandaloneJackMidi> jackMidi;
    std::unique_ptr<StandaloneSettingsDialog> settingsDialog;
};
} // namespace

START_JUCE_APPLICATION (ZelbrinStandaloneApp)
