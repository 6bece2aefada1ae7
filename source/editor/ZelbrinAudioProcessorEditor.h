#pragma once

#include "../processor/ZelbrinAudioProcessor.h"
#include "AttachedKnob.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The window content: logo and title, the live shift readout, and one knob
    per parameter, captioned by name. A right-click on the background offers
    "Align with other tracks" and "Track pitch (in tune)"; while either is on,
    a line at the bottom says so. */
class ZelbrinAudioProcessorEditor : public juce::AudioProcessorEditor
    , private juce::Timer
{
public:
    explicit ZelbrinAudioProcessorEditor (ZelbrinAudioProcessor&);

    /** Builds the editor with the logo decoded from the given PNG bytes instead
        of the embedded one; bytes that don't decode leave the logo out. */
    ZelbrinAudioProcessorEditor (ZelbrinAudioProcessor&, const void* logoPngData, size_t logoPngSize);
    ~ZelbrinAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    /** What a right-click on the background offers: "Align with other tracks"
        and "Track pitch (in tune)", each ticked while on. */
    juce::PopupMenu createBackgroundMenu();

    static constexpr juce::uint32 backgroundColour = 0xff080808;
    static constexpr juce::uint32 accentColour = 0xffe10600;
    static constexpr juce::uint32 knobOutlineColour = 0xff2a0000;

    /** The readout's text for a shift in semitones, e.g. "+2.000 st". */
    static juce::String formatShift (float semitones);

private:
    void timerCallback() override;

    ZelbrinAudioProcessor& processorRef;

    /** One knob a parameter, in the table's order. */
    juce::OwnedArray<AttachedKnob> knobs;
    juce::Label shiftLabel;
    juce::Image logo;

    struct Modes
    {
        bool aligned = false, tracking = false;
        bool operator!= (const Modes& other) const noexcept { return aligned != other.aligned || tracking != other.tracking; }
    };

    Modes modesOn() const;

    /** The modes as last drawn, so that a change made elsewhere (a state load) is drawn too. */
    Modes modesAsDrawn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelbrinAudioProcessorEditor)
};
