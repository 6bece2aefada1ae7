/*
 * Exercises the plug-in editor without opening a window, by rendering it to an image and counting
 * pixels, reading its child components and sending them mouse events. EditorFixture owns a
 * processor with its editor and supplies the steps the tests combine: set a parameter, run one
 * block on another thread, let the readout tick, render. That order matters where a shift is
 * checked, because the readout shows what the processor last stored and takes it over only while
 * the message loop runs. Readout and broken-logo cases come from tables of lambdas, while the menu
 * tests compare whole renderings before and after a switch.
 */
#include "BinaryData.h"
#include "editor/ZelbrinAudioProcessorEditor.h"
#include "processor/ZelbrinAudioProcessor.h"
#include "support/EditorGestures.h"
#include "support/MessageLoop.h"
#include "support/Processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace
{
using testsupport::mouseEvent;

// The logo square covers x 20 to 101 and y 8 to 89, so the background check that starts at x 102
// begins directly at its right edge.
const juce::Colour background { 0xff080808 }, accent { 0xffe10600 }, knobTrack { 0xff2a0000 };
const juce::Rectangle<int> logoArea { 20, 8, 82, 82 }, readoutArea { 390, 18, 200, 46 };

struct KnobPlace
{
    // Serves as the component name that knob() searches for as well as the label in failure
    // traces, so it must match the name the editor gives its slider.
    const char* name;
    const char* parameterID;
    // Left edge in editor pixels. The places are 118 apart and a knob is 106 wide, which leaves a
    // 12-pixel gap: BEND ends at 130 and RANGE starts at 142.
    int x;
};

// Where each knob sits, in the order they are laid out; captions run over
// the same x range, 20 pixels above the knob.
constexpr KnobPlace knobPlaces[] = {
    { "BEND", "bend", 24 },
    { "RANGE", "range", 142 },
    { "FINE", "fine", 260 },
    { "MIX", "mix", 378 },
    { "SMOOTH", "smooth", 496 },
};
// The caption fills rows 105 to 122, two blank rows follow, and the knob fills rows 125 to 274.
constexpr int knobTop = 125, knobWidth = 106, knobHeight = 150, captionTop = 105, captionHeight = 18;

// Compares channel by channel with an inclusive limit and ignores alpha. A tolerance of 0 asks for
// exactly the same red, green and blue.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Right and bottom edges are exclusive, as in juce::Rectangle, so areas that share an edge never
// count a pixel twice. An empty area gives 0.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& wanted)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (wanted (image.getPixelAt (x, y)))
                ++count;

    return count;
}

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return countPixels (image, area, [&] (juce::Colour c)
                        { return near (c, colour, tolerance); });
}

// Exact match, alpha included, so even a faint antialiased edge makes this false. An empty area
// passes, since no pixel in it can differ.
bool isBackgroundOnly (const juce::Image& image, juce::Rectangle<int> area)
{
    return countPixels (image, area, [] (juce::Colour c)
                        { return c != background; })
           == 0;
}

/** A processor with its editor, as the standalone app holds them. */
struct EditorFixture : ::testing::Test
{
    // Must stay declared before the editor: members are destroyed in reverse order, so the editor
    // goes first, while the processor it was made from still exists.
    ZelbrinAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditorIfNeeded() };

    // Returns the first direct child of the wanted type, and an empty name accepts whichever comes
    // first. Failing to find one throws, which the test framework reports as a failure, so callers
    // never handle a null.
    template <typename ComponentType>
    ComponentType& child (const juce::String& name = {})
    {
        for (auto* c : editor->getChildren())
            if (auto* typed = dynamic_cast<ComponentType*> (c); typed != nullptr && (name.isEmpty() || c->getName() == name))
                return *typed;

        throw std::runtime_error ("no such child: " + name.toStdString());
    }

    juce::Slider& knob (const char* name) { return child<juce::Slider> (name); }
    // Takes the first label directly inside the editor. The text boxes of the knobs are labels
    // too, but they are children of their sliders and are not searched.
    juce::Label& readout() { return child<juce::Label>(); }

    // The value is in the parameter's own units, not 0 to 1. The ID must exist, because
    // getRawParameterValue returns null for an unknown one and the result is dereferenced at once.
    float parameter (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    /** Lets the editor's timer tick once, through the message loop, so the
        readout shows the processor's current shift. */
    void waitForReadoutTick()
    {
        // Emptying the label first is what makes the wait meaningful: any text found afterwards
        // was written by a later tick. Without this, text left from an earlier tick would end the
        // wait immediately.
        readout().setText ({}, juce::dontSendNotification);
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([this]
                                                       { return readout().getText().isNotEmpty(); }));
    }

    juce::Image render()
    {
        // Scale 1 makes one image pixel equal one component unit, so component bounds can be used
        // directly as image areas.
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    /** Runs one 512-sample block through the processor on an audio thread of its own. */
    void processBlock (juce::MidiBuffer midi = {})
    {
        // Prepares on the first call only, so that later blocks in the same test continue from the
        // state the earlier ones left.
        if (! prepared)
            processor.prepareToPlay (48000.0, 512);

        prepared = true;
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        // The lambda captures the buffer and the MIDI by reference, so the thread has to be joined
        // before this function returns. The join also makes the processor's results visible to the
        // test thread.
        std::thread audioThread ([&]
                                 { processor.processBlock (buffer, midi); });
        audioThread.join();
    }

    void set (const char* id, float value) { testsupport::setParameter (processor.apvts, id, value); }

    bool prepared = false;
};

// --- what the editor looks like ----------------------------------------------

struct EditorRendering : EditorFixture
{
    void SetUp() override
    {
        // The tick comes before the snapshot, otherwise the image could be taken before the
        // readout has been filled in.
        waitForReadoutTick();
        image = render();
    }

    juce::Image image;
};

TEST_F (EditorRendering, IsAFixedPanelOnTheNearBlackBackground)
{
    // The size is asserted, not just expected, because the areas below are fixed coordinates that
    // mean nothing in a panel of another size.
    ASSERT_EQ (image.getWidth(), 620);
    ASSERT_EQ (image.getHeight(), 350);
    EXPECT_FALSE (editor->isResizable());

    // Corners, the margin between the header and the captions, the gaps
    // between the knobs and the strip below them hold nothing but background.
    for (auto area : { juce::Rectangle<int> (0, 0, 18, 6), juce::Rectangle<int> (604, 0, 16, 16), juce::Rectangle<int> (0, 92, 620, 10), juce::Rectangle<int> (0, 290, 620, 60), juce::Rectangle<int> (0, 100, 22, 190), juce::Rectangle<int> (604, 100, 16, 190) })
        EXPECT_TRUE (isBackgroundOnly (image, area)) << area.toString();
}

TEST_F (EditorRendering, KnobsAndCaptionsSitInTheirColumns)
{
    for (size_t k = 0; k < std::size (knobPlaces); ++k)
    {
        const auto& place = knobPlaces[k];
        SCOPED_TRACE (place.name);

        const juce::Rectangle<int> knobArea { place.x, knobTop, knobWidth, knobHeight };
        EXPECT_EQ (knob (place.name).getBounds(), knobArea);

        // Every knob draws its dark red track, its white thumb and its text
        // box (black, outlined in the accent colour).
        EXPECT_GT (countNear (image, knobArea, knobTrack, 6) + countNear (image, knobArea, accent, 6), 300);
        EXPECT_GT (countNear (image, knobArea, juce::Colours::white, 10), 30);
        // Trimming 110 of the 150 rows leaves y 235 to 274, the part of the knob that holds the
        // text box. The counts are lower bounds, so small differences in font or curve rendering
        // do not matter.
        EXPECT_GT (countNear (image, knobArea.withTrimmedTop (110), juce::Colours::black, 0), 600);
        EXPECT_GT (countNear (image, knobArea.withTrimmedTop (110), accent, 6), 150);

        // The caption: white text centred over the knob, inside the 18-pixel row at y 105.
        const juce::Rectangle<int> captionRow { place.x, captionTop, knobWidth, captionHeight };
        // Accepts greys above half brightness, so partly covered edge pixels of the letters still
        // count, while the near-black background and anything tinted do not.
        const auto white = [] (juce::Colour c)
        { return c.getBrightness() > 0.5f && c.getSaturation() < 0.1f; };
        EXPECT_GT (countPixels (image, captionRow, white), 20);
        // Looks across the full 620-pixel row, not just this column, so red from a knob or the
        // header reaching into the captions fails here.
        EXPECT_EQ (countPixels (image, captionRow.withX (0).withWidth (620), [] (juce::Colour c)
                                { return c.getSaturation() > 0.1f; }),
                   0);

        // Centred both ways: the ink's centre lies at the row's centre.
        double sumX = 0, sumY = 0, n = 0;
        // Averages the position of each pixel that is not background, with equal weight. The
        // window is four rows taller on both sides, so text that slipped out of its row still
        // pulls the average. For BEND the target is x 24 + 53 = 77 and y 105 + 9 = 114.
        for (int y = captionRow.getY() - 4; y < captionRow.getBottom() + 4; ++y)
            for (int x = captionRow.getX(); x < captionRow.getRight(); ++x)
                if (image.getPixelAt (x, y) != background)
                    sumX += x, sumY += y, ++n;
        // Guards the divisions below: with no ink at all they would be 0 / 0 and report a NaN
        // instead of the missing caption.
        ASSERT_GT (n, 0);
        EXPECT_NEAR (sumX / n, captionRow.getCentreX(), 4.0);
        EXPECT_NEAR (sumY / n, captionRow.getCentreY(), 1.5);

        EXPECT_TRUE (isBackgroundOnly (image, { place.x, captionTop - 3, knobWidth, 3 }));
        // The 12-pixel gap to the right of the knob, from the top of the caption to the bottom of
        // the knob: 18 + 2 + 150 = 170 rows.
        EXPECT_TRUE (isBackgroundOnly (image, { place.x + knobWidth, captionTop, 12, captionHeight + knobHeight + 2 }));
    }
}

TEST_F (EditorRendering, ShowsTheLogoTitleSubtitleAndWhiteReadout)
{
    // The mark: red on a dark tile, filling the 82-pixel square and nothing beside it.
    EXPECT_GT (countNear (image, logoArea, accent, 40), 200);
    EXPECT_TRUE (isBackgroundOnly (image, { 0, 0, 20, 100 }));
    EXPECT_TRUE (isBackgroundOnly (image, { 102, 0, 9, 100 }));

    // "ZELBRIN" in white, the subtitle in white at alpha 0xB8 over the background.
    const juce::Rectangle<int> titleArea { 112, 17, 270, 36 }, subtitleArea { 114, 58, 400, 18 };
    EXPECT_GT (countNear (image, titleArea, juce::Colours::white, 0), 300);
    EXPECT_EQ (countPixels (image, titleArea, [] (juce::Colour c)
                            { return c.getSaturation() > 0.05f; }),
               0);

    // Works out to about 8 + 247 * 184 / 255 = 186 in each channel. The tolerance of 3 below
    // absorbs rounding differences between this sum and the renderer's blending.
    const auto dimmedWhite = background.interpolatedWith (juce::Colours::white, 0xb8 / 255.0f);
    EXPECT_GT (countNear (image, subtitleArea, dimmedWhite, 3), 100);
    // The upper limit shows that the whole subtitle is dimmed. Full white has brightness 1.0,
    // while the limit is near 0.75.
    EXPECT_EQ (countPixels (image, subtitleArea, [&] (juce::Colour c)
                            { return c.getBrightness() > dimmedWhite.getBrightness() + 0.02f; }),
               0);

    // At rest the readout says +0.000 st in white.
    EXPECT_EQ (readout().getText(), "+0.000 st");
    EXPECT_GT (countNear (image, readoutArea, juce::Colours::white, 0), 200);
    // For a count that must be zero, the wide tolerance makes the check stricter, since colours
    // merely close to the accent count as well.
    EXPECT_EQ (countNear (image, readoutArea, accent, 60), 0);
}

TEST_F (EditorRendering, ReadoutTurnsRedWhileAShiftIsActive)
{
    // With Range at its default of 2, full Bend gives a shift of 1.0 * 2 = 2 semitones.
    set ("bend", 1.0f);
    processBlock();
    waitForReadoutTick();
    // The fixture's own image was taken at rest during SetUp, so the shifted state needs a new
    // rendering.
    const auto shifted = render();

    EXPECT_EQ (readout().getText(), "+2.000 st");
    EXPECT_GT (countNear (shifted, readoutArea, accent, 0), 200);
    EXPECT_EQ (countNear (shifted, readoutArea, juce::Colours::white, 60), 0);
}

TEST (EditorLogo, EmbeddedMarkIsALargeSquareWithTransparency)
{
    // Checks the embedded picture itself, apart from the editor. At 512 pixels or more it is
    // scaled down, not up, to fill the 82-pixel square.
    const auto logo = juce::ImageFileFormat::loadFrom (BinaryData::zelbrinlogo_png, static_cast<size_t> (BinaryData::zelbrinlogo_pngSize));

    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), logo.getHeight());
    EXPECT_GE (logo.getWidth(), 512);
    ASSERT_TRUE (logo.hasAlphaChannel());
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (logo.getPixelAt (logo.getWidth() / 2, logo.getHeight() / 2).getAlpha(), 255);
}

// --- a logo that can't be drawn ----------------------------------------------

struct BadLogo
{
    const char* name;
    // A function, not a stored block, so each case builds its bytes when its test runs and can
    // alter a copy of its own.
    std::function<juce::MemoryBlock()> bytes;
};

// MemoryBlock copies the constant embedded data, so the caller may cut or change the result
// freely.
juce::MemoryBlock embeddedLogo()
{
    return { BinaryData::zelbrinlogo_png, static_cast<size_t> (BinaryData::zelbrinlogo_pngSize) };
}

// The cases fail at different depths of decoding: no data, no PNG signature, nothing after the
// 8-byte signature, a file that ends early, and damage behind an intact beginning.
const BadLogo badLogos[] = {
    { "Missing", []
      { return juce::MemoryBlock(); } },
    { "NotAnImage", []
      { return juce::MemoryBlock ("just some text, not a picture", 29); } },
    { "SignatureOnly", []
      { return juce::MemoryBlock (BinaryData::zelbrinlogo_png, 8); } },
    { "CutInHalf", []
      { auto b = embeddedLogo(); b.setSize (b.getSize() / 2); return b; } },
    { "DamagedAfterHeader", []
      {
    auto b = embeddedLogo();
    // A PNG starts with an 8-byte signature and a 25-byte header chunk, so changes from byte 33 on
    // leave the declared size readable. The mapping alters 254 of the 256 byte values, for
    // instance 0 to 0x5a.
    for (size_t i = 33; i < b.getSize(); ++i)
        b[i] = static_cast<char> (b[i] * 7 + 0x5a);
    return b;
     } },
    { "DamagedPixelData", []
      {
    auto b = embeddedLogo();
    // Inverting changes each of these 64 bytes for certain, while the file keeps its length, its
    // beginning and its end.
    for (size_t i = b.getSize() / 2; i < b.getSize() / 2 + 64; ++i)
        b[i] = static_cast<char> (~b[i]);
    return b;
     } },
              };

// Lets the test framework print a case by its name. It is found through the argument's type, so it
// has to stay in the same namespace as BadLogo.
void PrintTo (const BadLogo& logo, std::ostream* os) { *os << logo.name; }

// Does not build on EditorFixture, because each test must construct the editor itself in order to
// pass in its own logo bytes.
struct EditorWithBadLogo : ::testing::TestWithParam<BadLogo>
{
};

TEST_P (EditorWithBadLogo, LeavesTheLogoSquareEmptyAndTheRestAsItWas)
{
    ZelbrinAudioProcessor processor;
    // Declared before the editor, so the data outlives it.
    const auto bytes = GetParam().bytes();

    // The reference editor is a temporary that is gone before the second one is built. No message
    // loop runs between the two snapshots, so both are taken before any timer tick.
    const auto good = ZelbrinAudioProcessorEditor (processor).createComponentSnapshot ({ 620, 350 }, true, 1.0f);
    // An empty block is passed explicitly as a null pointer with size 0.
    ZelbrinAudioProcessorEditor editor (processor, bytes.getSize() > 0 ? bytes.getData() : nullptr, bytes.getSize());
    const auto image = editor.createComponentSnapshot ({ 620, 350 }, true, 1.0f);

    EXPECT_TRUE (isBackgroundOnly (image, logoArea));

    int differences = 0;
    for (int y = 0; y < 350; ++y)
        for (int x = 0; x < 620; ++x)
            if (! logoArea.contains (x, y) && image.getPixelAt (x, y) != good.getPixelAt (x, y))
                ++differences;

    EXPECT_EQ (differences, 0);
}

// The framework requires case names to be unique and made of letters, digits and underscores,
// which rules out spaces or dashes in the table.
INSTANTIATE_TEST_SUITE_P (Logos, EditorWithBadLogo, ::testing::ValuesIn (badLogos), [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST (EditorLogo, AnyDecodablePngTakesTheLogosPlace)
{
    juce::Image red (juce::Image::ARGB, 16, 16, true);
    // The temporary graphics context ends with this statement, so the drawing is complete before
    // the image is encoded.
    juce::Graphics (red).fillAll (accent);
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (red, png));

    ZelbrinAudioProcessor processor;
    ZelbrinAudioProcessorEditor editor (processor, png.getData(), png.getDataSize());
    const auto image = editor.createComponentSnapshot ({ 620, 350 }, true, 1.0f);

    // All 6724 pixels must be exactly the accent colour: the 16-pixel image is stretched over the
    // whole square, with no blended border.
    EXPECT_EQ (countNear (image, logoArea, accent, 0), 82 * 82);
}

// --- the readout ---------------------------------------------------------------

struct ReadoutCase
{
    const char* name;
    std::function<void (EditorFixture&)> drive;
    const char* text;
    // Stored separately because the text can't decide it: 0.001 and the next float below it both
    // read "+0.001 st", yet only the first is red.
    bool red;
};

// Where a block runs, the expected text follows from Bend * Range + Fine / 100, so the last case
// gives -1 * 24 - 100 / 100 = -25. The cases around a thousandth write the shift directly, which
// places it exactly on the limit or one float step below it.
const ReadoutCase readoutCases[] = {
    { "BendUpAtRange2", [] (auto& f)
      { f.set ("bend", 1.0f); f.processBlock(); },
      "+2.000 st",
      true },
    { "AtRest", [] (auto& f)
      { f.processBlock(); },
      "+0.000 st",
      false },
    { "BendDownHalfAtRange1", [] (auto& f)
      { f.set ("range", 1.0f); f.set ("bend", -0.5f); f.processBlock(); },
      "-0.500 st",
      true },
    // Fine -0.1 cents is stored as -0.09999847, a shift just short of a thousandth.
    { "FineMinusATenthOfACent", [] (auto& f)
      { f.set ("fine", -0.1f); f.processBlock(); },
      "-0.001 st",
      false },
    // -0.0002 semitones keeps its minus sign although it rounds to zero.
    { "TinyNegativeShift", [] (auto& f)
      { f.set ("bend", -0.0001f); f.processBlock(); },
      "-0.000 st",
      false },
    // The wheel's centre is one step above Bend 0: visible at Range 24.
    { "WheelAtRestRange24", [] (auto& f)
      {
    // The centred wheel gives Bend 0.0001, and 0.0001 * 24 = 0.0024, which reads as +0.002 and
    // lies above the thousandth that turns the text red.
    f.set ("range", 24.0f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 0);
    f.processBlock (midi);
     },
      "+0.002 st",
      true },
    { "WheelAtRestRange2", [] (auto& f)
      {
    // The same wheel position at the default Range of 2 gives 0.0002, which rounds to zero and
    // stays white.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 0);
    f.processBlock (midi);
     },
      "+0.000 st",
      false },
                  // The colour follows the shift itself: exactly a thousandth is active.
    { "ExactlyAThousandth", [] (auto& f)
      { f.processor.currentShiftSemitones = 0.001f; },
      "+0.001 st",
      true },
                  { "MinusExactlyAThousandth", [] (auto& f)
                    { f.processor.currentShiftSemitones = -0.001f; },
                    "-0.001 st",
                    true },
                  { "JustBelowAThousandth", [] (auto& f)
                    { f.processor.currentShiftSemitones = std::nextafter (0.001f, 0.0f); },
                    "+0.001 st",
                    false },
                  { "TwoOctavesDown", [] (auto& f)
                    { f.set ("range", 24.0f); f.set ("bend", -1.0f); f.set ("fine", -100.0f); f.processBlock(); },
                    "-25.000 st",
                    true },
                  };

void PrintTo (const ReadoutCase& readoutCase, std::ostream* os) { *os << readoutCase.name; }

// Adds only the parameter interface, because EditorFixture already derives from the framework's
// Test class and TestWithParam would bring in a second copy of it.
struct Readout : EditorFixture
    , ::testing::WithParamInterface<ReadoutCase>
{
};

TEST_P (Readout, ShowsTheShiftInSemitonesAndColoursActiveShiftsRed)
{
    // Has to come before the wait, so that the tick that fills the label reads the shift this case
    // produced.
    GetParam().drive (*this);
    waitForReadoutTick();

    EXPECT_EQ (readout().getText(), GetParam().text);
    EXPECT_EQ (readout().findColour (juce::Label::textColourId), GetParam().red ? accent : juce::Colours::white);
}

INSTANTIATE_TEST_SUITE_P (Shifts, Readout, ::testing::ValuesIn (readoutCases), [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

// --- the background menu ---------------------------------------------------------

using BackgroundMenu = EditorFixture;

namespace
{
/** The menu's items as shown: text and tick. */
std::vector<std::pair<juce::String, bool>> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<std::pair<juce::String, bool>> items;

    // The iterator starts before the first item, so next() must succeed before getItem() is used.
    // It does not descend into submenus.
    for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
        items.emplace_back (item.getItem().text, item.getItem().isTicked);

    return items;
}

/** Chooses the menu item with this text. */
void choose (const juce::PopupMenu& menu, const juce::String& text)
{
    // Runs the item's callback directly, on this thread, so the mode has been switched by the time
    // this returns. The first item with a matching text wins.
    for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
        if (item.getItem().text == text)
            return item.getItem().action();

    FAIL() << "no item " << text;
}

/** Pixels that differ between two renderings within an area (all of them when none is given). */
int differencesWithin (const juce::Image& image, const juce::Image& before, juce::Rectangle<int> area = {})
{
    // An empty rectangle stands for the whole image, so an area that is empty by mistake would
    // compare everything instead of nothing.
    if (area.isEmpty())
        area = image.getBounds();

    int differences = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differences += image.getPixelAt (x, y) != before.getPixelAt (x, y) ? 1 : 0;

    return differences;
}

struct ModeItem
{
    const char* text;
    // A member pointer lets one loop ask the processor about whichever mode the row describes.
    bool (ZelbrinAudioProcessor::*isOn) () const noexcept;
    int latencyWhenOn; ///< at 48 kHz, with only this mode on
};

// The order is part of the expectation, since the menu's items are compared with this table one by
// one.
const ModeItem modeItems[] = {
    { "Align with other tracks", &ZelbrinAudioProcessor::isAlignedWithTracks, 3244 },
    { "Track pitch (in tune)", &ZelbrinAudioProcessor::isTrackingPitch, 0 },
};
} // namespace

// Each item switches its mode, ticked while on; while on, a line at the
// bottom names the mode (and the align mode the latency it adds), and off,
// the editor is what it was, pixel for pixel.
TEST_F (BackgroundMenu, EachItemSwitchesItsModeAndALineAtTheBottomNamesIt)
{
    // The sample rate comes first because the latencies in the table hold for 48 kHz.
    testsupport::prepare (processor, 48000.0, 512);
    auto* editorView = dynamic_cast<ZelbrinAudioProcessorEditor*> (editor.get());
    ASSERT_NE (editorView, nullptr);
    const auto asBefore = render();

    // A note sits in the bottom strip, in a line of its own.
    const juce::Rectangle<int> noteStrip { 0, 295, 620, 55 }, lowestLine { 0, 310, 620, 22 };

    for (const auto& mode : modeItems)
    {
        SCOPED_TRACE (mode.text);
        testsupport::LatencyWatcher watcher;
        processor.addListener (&watcher);

        // On comes before off, so each mode is off again when the next one starts and its latency
        // is measured alone.
        for (const auto on : { true, false })
        {
            SCOPED_TRACE (on ? "switching on" : "switching off");
            // The menu a right-click on the background opens. (Shown for real,
            // the framework's first window on a display no window manager ever
            // served fails on a missing atom, so the test takes the menu itself.)
            const auto menu = editorView->createBackgroundMenu();
            std::vector<std::pair<juce::String, bool>> items;

            // The menu was built before the choice is made, so its ticks show the old state:
            // nothing ticked before switching on, this mode alone before switching off.
            for (const auto& item : modeItems)
                items.emplace_back (item.text, &item == &mode && ! on);

            EXPECT_EQ (itemsOf (menu), items);

            choose (menu, mode.text);
            EXPECT_EQ ((processor.*mode.isOn)(), on);
            EXPECT_EQ (processor.getLatencySamples(), on ? mode.latencyWhenOn : 0);

            const auto image = render();
            const auto differences = differencesWithin (image, asBefore);

            if (on)
            {
                EXPECT_GT (differences, 100);
                // Equal counts prove that no pixel outside the strip changed. The next line
                // narrows this to rows 310 to 331.
                EXPECT_EQ (differencesWithin (image, asBefore, noteStrip), differences);
                EXPECT_EQ (differencesWithin (image, asBefore, lowestLine), differences);
            }
            else
            {
                EXPECT_EQ (differences, 0);
            }
        }

        // A mode that adds no latency must not notify the host at all, not even with an unchanged
        // 0.
        if (mode.latencyWhenOn > 0)
            EXPECT_EQ (watcher.reported, (std::vector<int> { mode.latencyWhenOn, 0 }));
        else
            EXPECT_TRUE (watcher.reported.empty());

        // The watcher lives only for this pass of the loop, so it has to be removed before it is
        // destroyed.
        processor.removeListener (&watcher);
    }
}

// Both on: two lines, each readable (in a band of its own, clear of the
// other), the align line naming the latency tracking pitch gives.
TEST_F (BackgroundMenu, BothModesOnShowTwoLinesAndTheTrackingLatency)
{
    testsupport::prepare (processor, 48000.0, 512);
    const auto asBefore = render();
    testsupport::LatencyWatcher watcher;
    processor.addListener (&watcher);
    auto* editorView = dynamic_cast<ZelbrinAudioProcessorEditor*> (editor.get());
    ASSERT_NE (editorView, nullptr);

    choose (editorView->createBackgroundMenu(), "Align with other tracks");
    choose (editorView->createBackgroundMenu(), "Track pitch (in tune)");
    // The menu is created anew for each look, because an existing one keeps the ticks it was built
    // with.
    EXPECT_EQ (itemsOf (editorView->createBackgroundMenu()), (std::vector<std::pair<juce::String, bool>> { { "Align with other tracks", true }, { "Track pitch (in tune)", true } }));
    // Aligning alone reports 3244, and adding pitch tracking lowers it to 1354. Choosing the items
    // in this order is what produces both reports.
    EXPECT_EQ (watcher.reported, (std::vector<int> { 3244, 1354 }));

    const auto image = render();
    const juce::Rectangle<int> upperLine { 0, 290, 620, 20 }, lowerLine { 0, 310, 620, 22 };
    // The two bands meet at row 310 without overlapping, so their sum equals the total only if
    // nothing else in the editor changed.
    EXPECT_EQ (differencesWithin (image, asBefore), differencesWithin (image, asBefore, upperLine) + differencesWithin (image, asBefore, lowerLine));
    EXPECT_GT (differencesWithin (image, asBefore, upperLine), 100);
    EXPECT_GT (differencesWithin (image, asBefore, lowerLine), 100);

    // A blank row of background between the two lines.
    const auto blankRows = [&]
    {
        // Counts rows that are background across the full width, from 300 to 315, on both sides of
        // the border between the bands. Lines that touched or overlapped would leave none.
        int rows = 0;

        for (int y = 300; y < 316; ++y)
            rows += isBackgroundOnly (image, { 0, y, 620, 1 }) ? 1 : 0;

        return rows;
    }();

    EXPECT_GE (blankRows, 1);

    // Switched off elsewhere (a state load), the editor is again what it was.
    processor.setTrackPitch (false);
    processor.setAlignWithTracks (false);
    // The modes were switched off through the processor and not the menu, so the rendering has to
    // follow the processor's state.
    EXPECT_EQ (differencesWithin (render(), asBefore), 0);
    processor.removeListener (&watcher);
}

// --- the knobs -----------------------------------------------------------------

using Knobs = EditorFixture;

TEST_F (Knobs, StartAtTheDefaultsAndShowTheBareValueText)
{
    // The texts carry no unit, and the number of decimals differs by knob, from none for RANGE to
    // four for BEND.
    const std::pair<const char*, const char*> expected[] = {
        { "BEND", "0.0000" },
        { "RANGE", "2" },
        { "FINE", "0.0" },
        { "MIX", "100.0" },
        { "SMOOTH", "8.0" },
    };

    for (auto [name, text] : expected)
    {
        auto& k = knob (name);
        EXPECT_EQ (k.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag) << name;
        EXPECT_EQ (k.getTextBoxPosition(), juce::Slider::TextBoxBelow) << name;
        EXPECT_TRUE (k.isTextBoxEditable()) << name;
        EXPECT_EQ (k.getTextFromValue (k.getValue()), text) << name;
    }
}

TEST_F (Knobs, DraggingAKnobUpTurnsItsParameter)
{
    auto& range = knob ("RANGE");
    const juce::Point<float> start { 53.0f, 60.0f }, end { 53.0f, 10.0f };

    // All three events carry the same start point, so the drag is measured as 50 pixels upwards
    // from the press. Upwards means a smaller y.
    range.mouseDown (mouseEvent (range, start, start));
    range.mouseDrag (mouseEvent (range, end, start));
    range.mouseUp (mouseEvent (range, end, start));

    // RANGE starts at 2, so this asks for a clear movement without fixing the drag sensitivity.
    // The next line checks that the value still lands on a whole number.
    EXPECT_GT (parameter ("range"), 4.0f);
    EXPECT_EQ (parameter ("range"), std::round (parameter ("range")));
    EXPECT_EQ (range.getValue(), parameter ("range"));
}

TEST_F (Knobs, TypingIntoTheTextBoxSetsTheParameter)
{
    testsupport::typeIntoTextBox (knob ("MIX"), "42.37");

    // The typed 42.37 lands on the nearest tenth, 42.4. The small tolerance covers float rounding.
    EXPECT_NEAR (parameter ("mix"), 42.4f, 1.0e-4f);
}

TEST_F (Knobs, DoubleClickOrAltClickReturnsAKnobToItsDefault)
{
    for (auto [name, id, moved, byDefault] : { std::tuple { "RANGE", "range", 12.0f, 2.0f }, std::tuple { "SMOOTH", "smooth", 50.0f, 8.0f }, std::tuple { "BEND", "bend", -0.75f, 0.0f } })
    {
        auto& k = knob (name);
        const juce::Point<float> centre { 53.0f, 60.0f };

        set (id, moved);
        // Set from this thread, the knob follows at once, without the message loop. The assertion
        // ensures it has really left its default, or the reset below would prove nothing. The
        // moved values are exact in binary, so plain equality works.
        ASSERT_EQ (k.getValue(), moved);
        k.mouseDoubleClick (mouseEvent (k, centre, centre, juce::ModifierKeys::leftButtonModifier, 2));
        EXPECT_EQ (parameter (id), byDefault) << name;

        set (id, moved);
        // The knob is moved away again first, so this press with Alt held has to do its own reset
        // and can't pass on the double-click's result.
        k.mouseDown (mouseEvent (k, centre, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier)));
        k.mouseUp (mouseEvent (k, centre, centre));
        EXPECT_EQ (parameter (id), byDefault) << name;
    }
}

TEST_F (Knobs, PitchWheelMovesTheBendKnobOnceTheMessageLoopRuns)
{
    auto& bend = knob ("BEND");

    // The 14-bit wheel has no exact middle: 8192 / 16383 * 2 - 1 is about 0.00006, which lands on
    // the step 0.0001. Each target differs from the one before it, so the knob has to move every
    // time.
    for (auto [wheel, expected] : { std::pair { 16383, 1.0 }, std::pair { 0, -1.0 }, std::pair { 8192, 0.0001 } })
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::pitchWheel (3, wheel), 0);
        const auto before = bend.getValue();

        processBlock (midi);

        // The audio thread has set the parameter; the knob follows on the message thread.
        EXPECT_NEAR (parameter ("bend"), expected, 1.0e-6);
        // The message loop has not run since the block, so the knob must still show its old value.
        // This tells the delayed update apart from one made directly on the audio thread.
        EXPECT_EQ (bend.getValue(), before);
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&]
                                                       { return std::abs (bend.getValue() - expected) < 1.0e-6; }))
            << "wheel " << wheel << " left the knob at " << bend.getValue();
    }
}
} // namespace
