#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
/** A mouse event on a component, at a position in its own coordinates, for a
    gesture whose button went down at downAt. */
inline juce::MouseEvent mouseEvent (juce::Component& c,
                                    juce::Point<float> position,
                                    juce::Point<float> downAt,
                                    juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                    int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &c,
             &c,
             now,
             downAt,
             now,
             clicks,
             position != downAt };
}

/** Presses the left button on a component, moves by `by` in `steps` even
    steps and lets go, as a hand turning a knob does. */
inline void drag (juce::Component& c, juce::Point<float> from, juce::Point<float> by, int steps = 4)
{
    c.mouseDown (mouseEvent (c, from, from));

    for (int step = 1; step <= steps; ++step)
        c.mouseDrag (mouseEvent (c, from + by * (static_cast<float> (step) / static_cast<float> (steps)), from));

    c.mouseUp (mouseEvent (c, from + by, from));
}

/** Enters text into a knob's text box, as typing a value and pressing
    Return does. */
inline void typeIntoTextBox (juce::Slider& knob, const juce::String& text)
{
    for (auto* child : knob.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            box->setText (text, juce::sendNotificationSync);
}
} // namespace testsupport
