#include "StandaloneSettingsDialog.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
/** The framework's settings dialog: the one dialog whose content holds a
    device selector. */
bool isSettingsDialog (juce::DialogWindow& window)
{
    if (auto* content = window.getContentComponent())
        for (auto* child : content->getChildren())
            if (dynamic_cast<juce::AudioDeviceSelectorComponent*> (child) != nullptr)
                return true;

    return false;
}
} // namespace

StandaloneSettingsDialog::StandaloneSettingsDialog()
{
    // The framework opens the dialog from its Options menu and from its
    // muted-input bar, and tells no one: it is looked for a few times a second.
    startTimerHz (10);
}

StandaloneSettingsDialog::~StandaloneSettingsDialog()
{
    stopTimer();
    release();
}

void StandaloneSettingsDialog::timerCallback()
{
    if (dialog != nullptr)
    {
        // Until the window has surely reached its new size on the X server
        // (a window manager resizes it when it gets to it), it is painted
        // whole again: a repaint that comes before is cut to the old size.
        if (juce::Time::getMillisecondCounter() < repaintUntil)
            dialog->repaint();

        return;
    }

    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); window != nullptr && isSettingsDialog (*window))
            return follow (*window);
}

void StandaloneSettingsDialog::follow (juce::DialogWindow& window)
{
    dialog = &window;
    content = window.getContentComponent();

    // The window stops resizing itself to the content (it keeps owning it);
    // from here on it grows when the content needs more room.
    window.setContentOwned (content, false);
    content->addComponentListener (this);
    componentMovedOrResized (*content, false, true);
}

void StandaloneSettingsDialog::release()
{
    if (content != nullptr)
        content->removeComponentListener (this);

    content = nullptr;
    dialog = nullptr;
}

void StandaloneSettingsDialog::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized || dialog == nullptr || content == nullptr)
        return;

    const auto room = dialog->getContentComponentBorder().subtractedFrom (dialog->getLocalBounds());

    if (content->getWidth() > room.getWidth() || content->getHeight() > room.getHeight())
    {
        dialog->setContentComponentSize (juce::jmax (content->getWidth(), room.getWidth()),
                                         juce::jmax (content->getHeight(), room.getHeight()));
        // What the window gains is painted only where a component moves into
        // it; the rest would keep what was on screen there before.
        dialog->repaint();
        repaintUntil = juce::Time::getMillisecondCounter() + repaintTime;
    }
}

void StandaloneSettingsDialog::componentBeingDeleted (juce::Component&)
{
    release();
}
