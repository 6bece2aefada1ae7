#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps the framework's Audio/MIDI settings dialog around its content.
    The dialog follows its content's size both ways as devices change, and
    on X11 neither way is drawn right: the strip a growing window gains is
    painted only where a component moves into it, so the "Active MIDI
    inputs" list, which moves down, hangs past the panel's painted bottom
    over what was on screen there (the knobs' value boxes, or nothing below
    the app's window); and the windows a shrinking one uncovers do not paint
    the strip again (nor does anything paint a bare root window), so its old
    lower rows stay on screen under it. From when the dialog opens until it
    closes, its window now grows with its content, painted whole (for a few
    seconds, until the X server has surely resized it), and keeps its height
    when the content gets shorter; each opening starts at the content's own
    size. */
class StandaloneSettingsDialog final : private juce::Timer
    , private juce::ComponentListener
{
public:
    /** Watches for the dialog from now on. Create on the message thread. */
    StandaloneSettingsDialog();
    ~StandaloneSettingsDialog() override;

private:
    void timerCallback() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component&) override;

    void follow (juce::DialogWindow&);
    void release();

    /** How long the dialog is painted whole again after it grows. */
    static constexpr juce::uint32 repaintTime = 3000;

    juce::Component::SafePointer<juce::DialogWindow> dialog;
    juce::Component::SafePointer<juce::Component> content;
    juce::uint32 repaintUntil = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneSettingsDialog)
};
