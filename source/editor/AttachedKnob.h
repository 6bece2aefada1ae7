#pragma once

#include "../processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** A rotary knob tied to one parameter: it shows and edits the parameter's
    value, returns to its default on a double-click, and is named by its
    caption, the parameter's ID in capitals. */
class AttachedKnob : public juce::Slider
{
public:
    AttachedKnob (juce::AudioProcessorValueTreeState& state, const ParameterInfo& info)
        : attachment (makeAttachment (state, info, *this))
    {
    }

private:
    static std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> makeAttachment (juce::AudioProcessorValueTreeState& state, const ParameterInfo& info, juce::Slider& knob)
    {
        knob.setName (juce::String (info.id).toUpperCase());
        return std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, info.id, knob);
    }

    // Declared after the slider it drives (its base), so it goes first.
    const std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttachedKnob)
};
