#include "ZelbrinAudioProcessorEditor.h"

#include "BinaryData.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace
{
constexpr int knobLeft = 24, knobTop = 125, knobPitch = 118, knobWidth = 106, knobHeight = 150;
constexpr int captionGap = 20, captionHeight = 18, lowestNoteTop = 312, noteSpacing = 20;

/** Whether libpng decodes the whole PNG without an error.

    The framework's PNG loader, built against the system's libpng, returns
    from its error handler instead of jumping out of the decoder, so a
    damaged PNG crashes it. libpng's simplified API recovers from errors by
    itself, so a trial decode with it keeps damaged data away from the loader. */
bool isDecodablePng (const void* data, size_t size)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;

    if (png_image_begin_read_from_memory (&image, data, size) == 0)
        return false;

    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels (PNG_IMAGE_SIZE (image));
    const auto decoded = png_image_finish_read (&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free (&image);
    return decoded;
}

/** The logo decoded from PNG bytes, or an invalid image when they are not a
    PNG that decodes (other formats aren't offered to the framework's loaders,
    whose JPEG error handling has the same flaw). */
juce::Image loadLogo (const void* data, size_t size)
{
    static constexpr unsigned char pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

    if (data == nullptr || size < sizeof (pngSignature) || std::memcmp (data, pngSignature, sizeof (pngSignature)) != 0
        || ! isDecodablePng (data, size))
        return {};

    return juce::ImageFileFormat::loadFrom (data, size);
}
} // namespace

ZelbrinAudioProcessorEditor::ZelbrinAudioProcessorEditor (ZelbrinAudioProcessor& p)
    : ZelbrinAudioProcessorEditor (p, BinaryData::zelbrinlogo_png, static_cast<size_t> (BinaryData::zelbrinlogo_pngSize))
{
}

ZelbrinAudioProcessorEditor::ZelbrinAudioProcessorEditor (ZelbrinAudioProcessor& p, const void* logoPngData, size_t logoPngSize)
    : AudioProcessorEditor (&p)
    , processorRef (p)
{
    logo = loadLogo (logoPngData, logoPngSize);

    for (const auto* info : Parameters::all)
    {
        auto* knob = knobs.add (new AttachedKnob (processorRef.apvts, *info));
        addAndMakeVisible (knob);
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 22);
        knob->setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (accentColour));
        knob->setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (knobOutlineColour));
        knob->setColour (juce::Slider::thumbColourId, juce::Colours::white);
        knob->setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
        knob->setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::black);
        knob->setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (accentColour));
    }

    // After the knobs exist, so that the layout places them.
    setSize (620, 350);

    addAndMakeVisible (shiftLabel);
    shiftLabel.setJustificationType (juce::Justification::centred);
    shiftLabel.setFont (juce::Font (28.0f, juce::Font::bold));

    startTimer (33);
}

ZelbrinAudioProcessorEditor::~ZelbrinAudioProcessorEditor()
{
    stopTimer();
}

void ZelbrinAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));

    if (logo.isValid())
        g.drawImage (logo, juce::Rectangle<float> (20.0f, 8.0f, 82.0f, 82.0f), juce::RectanglePlacement::centred);

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (30.0f, juce::Font::bold));
    g.drawText ("ZELBRIN", 112, 15, getWidth() - 136, 42, juce::Justification::centredLeft, true);

    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0xb8)));
    g.setFont (14.0f);
    g.drawText ("Kestrova  /  14-bit MIDI  /  FL Studio ready", 114, 54, getWidth() - 138, 24, juce::Justification::centredLeft, true);

    g.setFont (12.0f);
    g.setColour (juce::Colours::white);

    for (auto* knob : knobs)
        g.drawText (knob->getName(), knob->getX(), knob->getY() - captionGap, knob->getWidth(), captionHeight, juce::Justification::centred, true);

    // Off, the editor looks as it always has; each mode that is on is named
    // on a line of its own at the bottom, the lowest first, and the align
    // mode's line names the latency it adds.
    modesAsDrawn = modesOn();
    juce::StringArray notes;

    if (modesAsDrawn.tracking)
        notes.add ("TRACKING PITCH (IN TUNE)");

    if (modesAsDrawn.aligned)
    {
        const auto latency = processorRef.getLatencySamples();
        const auto sampleRate = processorRef.getSampleRate();
        auto text = juce::String ("ALIGNED WITH OTHER TRACKS");

        if (latency > 0 && sampleRate > 0.0)
            text << "  /  " << latency << " samples (" << juce::String (latency * 1000.0 / sampleRate, 1) << " ms) latency";

        notes.add (text);
    }

    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0xb8)));

    for (int i = 0; i < notes.size(); ++i)
        g.drawText (notes[i], 0, lowestNoteTop - (notes.size() - 1 - i) * noteSpacing, getWidth(), captionHeight, juce::Justification::centred, true);
}

ZelbrinAudioProcessorEditor::Modes ZelbrinAudioProcessorEditor::modesOn() const
{
    return { processorRef.isAlignedWithTracks(), processorRef.isTrackingPitch() };
}

void ZelbrinAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        createBackgroundMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition());
}

juce::PopupMenu ZelbrinAudioProcessorEditor::createBackgroundMenu()
{
    juce::PopupMenu menu;
    const auto addSwitch = [this, &menu] (const char* text, bool on, void (ZelbrinAudioProcessor::*set) (bool))
    {
        menu.addItem (text, true, on, [editor = juce::Component::SafePointer<ZelbrinAudioProcessorEditor> (this), set, on]
                      {
            if (editor != nullptr)
            {
                (editor->processorRef.*set) (! on);
                editor->repaint();
            } });
    };

    addSwitch ("Align with other tracks", processorRef.isAlignedWithTracks(), &ZelbrinAudioProcessor::setAlignWithTracks);
    addSwitch ("Track pitch (in tune)", processorRef.isTrackingPitch(), &ZelbrinAudioProcessor::setTrackPitch);
    return menu;
}

void ZelbrinAudioProcessorEditor::resized()
{
    shiftLabel.setBounds (390, 18, 200, 46);

    auto x = knobLeft;

    for (auto* knob : knobs)
    {
        knob->setBounds (x, knobTop, knobWidth, knobHeight);
        x += knobPitch;
    }
}

juce::String ZelbrinAudioProcessorEditor::formatShift (float semitones)
{
    return (semitones >= 0.0f ? "+" : "") + juce::String (semitones, 3) + " st";
}

void ZelbrinAudioProcessorEditor::timerCallback()
{
    const auto shift = processorRef.currentShiftSemitones.load();

    shiftLabel.setText (formatShift (shift), juce::dontSendNotification);

    if (modesOn() != modesAsDrawn)
        repaint();

    shiftLabel.setColour (juce::Label::textColourId,
                          std::abs (shift) < 0.001f ? juce::Colours::white : juce::Colour (accentColour));
}
