// The LV2 build through lilv: lv2info/lv2ls, and our own lilv host, which
// gives the plug-in the features the framework's LV2 wrapper needs. What it
// renders is held to zelbrin-render's rendering of the same file.

#include "HostPrograms.h"
#include "support/Processing.h"
#include "support/Signals.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

using namespace hosts;

namespace
{
// Both values come from macros that the build has to define as string literals.
const std::string uri = ZELBRIN_LV2_URI;
const std::string bundle = ZELBRIN_LV2_BUNDLE;

// LV2_PATH names folders that hold bundles, not bundles themselves, so it gets the bundle's
// parent: for /b/Zelbrin.lv2 it is /b. Setting it takes the place of lilv's default search path,
// which keeps installed plug-ins out of the result.
Environment lv2Path()
{
    return { { "LV2_PATH", juce::File (bundle).getParentDirectory().getFullPathName().toStdString() } };
}
} // namespace

TEST (Lv2Bundle, LilvListsThePluginAndItsPorts)
{
    // lv2ls prints the URIs of the plug-ins it finds, so this checks discovery alone before
    // lv2info is asked for details.
    const auto listed = runProgram ({ "lv2ls" }, lv2Path());
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    EXPECT_TRUE (listed.output.contains (uri)) << listed.output;

    const auto info = runProgram ({ "lv2info", uri }, lv2Path());
    ASSERT_EQ (info.exitCode, 0) << info.output;

    // The strings are matched with lv2info's own column padding, so the runs of spaces matter.
    // "Required Features: " only proves that the heading is there; the options URI is looked for
    // anywhere in the output.
    for (const auto* expected : { "Name:              Zelbrin", "Author:            Kestrova", "Author Homepage:   https://zelbrin.kestrova.audio", "Symbol:      audio_in_1", "Symbol:      audio_in_2", "Symbol:      audio_out_1", "Symbol:      audio_out_2", "Symbol:      in", "http://lv2plug.in/ns/ext/atom#AtomPort", "Required Features: ", "http://lv2plug.in/ns/ext/options#options" })
        EXPECT_TRUE (info.output.contains (expected)) << expected << "\n"
                                                      << info.output;
}

TEST (Lv2Bundle, DescribesTheFiveParametersAndTheProject)
{
    const auto described = lv2host ({ "describe", uri });
    ASSERT_EQ (described.exitCode, 0) << described.output;

    const auto text = described.output.toStdString();
    const auto units = std::string ("http://lv2plug.in/ns/extensions/units#");

    // A parameter line has tab-separated columns: URI, label, minimum, maximum, default and unit.
    // For Range that is 1, 24, 2 and semitones. The closing newline makes the match reach the end
    // of the line, so "name: Zelbrin" with a longer name after it would fail. Bend's unit is the
    // plug-in's own, defined under its URI.
    for (const auto& expected : { std::string ("name: Zelbrin\n"), std::string ("author: Kestrova\n"), std::string ("homepage: https://zelbrin.kestrova.audio\n"), std::string ("licence: https://spdx.org/licenses/GPL-3.0-or-later\n"), "parameter: " + uri + ":bend\tBend\t-1\t1\t0\t" + uri + ":rangeFraction\n", "parameter: " + uri + ":range\tRange\t1\t24\t2\t" + units + "semitone12TET\n", "parameter: " + uri + ":fine\tFine\t-100\t100\t0\t" + units + "cent\n", "parameter: " + uri + ":mix\tMix\t0\t100\t100\t" + units + "pc\n", "parameter: " + uri + ":smooth\tSmoothing\t0\t100\t8\t" + units + "ms\n" })
        EXPECT_NE (text.find (expected), std::string::npos) << expected << "\n"
                                                            << text;

    // Ten lines are expected in all: the five parameters and five others, four of which are
    // checked above. One more line of any kind fails this, so a new descriptive line in the output
    // needs the subtracted 5 changed too.
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n') - 5, 5) << "exactly five parameters\n"
                                                                   << text;
}

TEST (Lv2Bundle, ParametersHaveSymbolsUnitsHostsCanShowAndNoBlankPreset)
{
    // What a host without the LV2 specification's own bundles learns from
    // the bundle alone: so only ours is on the path.
    const auto info = runProgram ({ "lv2info", uri }, lv2Path());
    ASSERT_EQ (info.exitCode, 0) << info.output;
    // The line break straight after the heading means that no preset is listed under it.
    EXPECT_TRUE (info.output.contains ("\tPresets: \n")) << info.output;
    EXPECT_FALSE (info.output.contains ("preset1")) << info.output;

    // The two Turtle files are joined, so a snippet below may come from either one.
    const auto turtle = juce::File (bundle).getChildFile ("dsp.ttl").loadFileAsString() + juce::File (bundle).getChildFile ("zelbrin-metadata.ttl").loadFileAsString();

    // These match tabs and line breaks exactly, so a change in how the Turtle is laid out fails
    // here even if its meaning stays the same. The semitone unit has to be defined in the bundle
    // itself, for hosts that lack the units specification. The multiplication sign is more than
    // one byte in UTF-8, hence the explicit CharPointer_UTF8 in the search.
    for (const auto* expected : { "plug:range\n\ta lv2:Parameter ;\n\trdfs:label \"Range\" ;\n\trdfs:range atom:Int ;",
                                  "lv2:symbol \"range\" ;\n\tunits:unit units:semitone12TET ;\n\tlv2:portProperty lv2:integer ;",
                                  "units:semitone12TET\n\ta units:Unit ;\n\trdfs:label \"semitones\" ;\n\tunits:symbol \"semi\" ;\n\tunits:render \"%f semi\" .",
                                  "units:render \"%f \u00d7 Range\"",
                                  "lv2:symbol \"bend\"",
                                  "lv2:symbol \"smooth\"" })
        EXPECT_TRUE (turtle.contains (juce::CharPointer_UTF8 (expected))) << expected;

    // Range is a plain whole number; an enumeration would ask hosts to offer it as a list of
    // choices.
    EXPECT_FALSE (turtle.contains ("lv2:enumeration"));
}

// GoogleTest builds a new fixture object for each test, so the tests share no files.
struct Lv2Render : ::testing::Test
{
    // Members are initialised in the order they are declared: the files need the scratch folder,
    // and the path strings need the files. Keep this order.
    ScratchFolder scratch;
    juce::File inputFile = scratch.file ("in.wav"), outputFile = scratch.file ("out.wav");
    std::string input = inputFile.getFullPathName().toStdString(), output = outputFile.getFullPathName().toStdString();
};

TEST_F (Lv2Render, AtDefaultsMatchesTheProcessorsOwnRendering)
{
    // 250-sample blocks: the plug-in must not assume powers of two.
    constexpr double rate = 48000.0;
    constexpr int block = 250;
    writeAudio (inputFile, programme (rate, 1.0, 2), rate);

    const auto rendered = lv2host ({ "render", uri, input, output, "--block", std::to_string (block) });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

    const auto viaLv2 = readAudio (outputFile).samples;
    // The reference runs with the same block size, so that the two renderings differ only in the
    // path through LV2.
    const auto reference = renderReference (inputFile, { "--block", std::to_string (block) });
    ASSERT_EQ (viaLv2.getNumSamples(), reference.getNumSamples());
    EXPECT_LE (maxDifference (viaLv2, reference), 1.0e-6f);
    // Two silent files would also match, so the reference must hold real signal.
    EXPECT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.1f);
}

TEST_F (Lv2Render, RangeByPatchSetAndWheelByMidiShiftAnOctaveUp)
{
    constexpr double rate = 48000.0;
    // Two seconds are 96000 frames, which leaves room for the window analysed below: 48000 frames
    // from frame 24000, ending at 72000.
    writeAudio (inputFile, sineBuffer (440.0, rate, 2.0, 2), rate);

    // E0 7F 7F is a pitch wheel message on the first channel with both data bytes at 127: 127 ×
    // 128 + 127 = 16383, the top of the wheel. With a range of 12 semitones that is one octave,
    // 440 Hz to 880 Hz.
    const auto rendered = lv2host ({ "render", uri, input, output, "--set", "range=12", "--midi", "E07F7F" });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

    const auto viaLv2 = readAudio (outputFile).samples;
    const auto reference = renderReference (inputFile, { "--range", "12", "--midi", wheelAtTopFile (scratch).getFullPathName().toStdString() });
    ASSERT_EQ (viaLv2.getNumSamples(), reference.getNumSamples());
    EXPECT_LE (maxDifference (viaLv2, reference), 1.0e-6f);

    // Past the shifter's delay, the strongest line sits within one grain rate of 880 Hz.
    for (int channel : { 0, 1 })
        EXPECT_NEAR (strongestFrequency (viaLv2.getReadPointer (channel, 24000), 48000, rate, 100.0, 2000.0), 880.0, grainRate (2.0, rate));
}

TEST_F (Lv2Render, StateSavedFromOneInstanceRestoresIntoAnother)
{
    constexpr double rate = 44100.0;
    writeAudio (inputFile, programme (rate, 0.5, 2), rate);
    const auto state = scratch.path ("state");

    const auto first = lv2host ({ "render", uri, input, output, "--set", "range=7", "--set", "mix=50", "--set", "fine=-25", "--midi", "E07F7F", "--save-state", state });
    ASSERT_EQ (first.exitCode, 0) << first.output;
    const auto fromFirst = readAudio (outputFile).samples;

    // The second instance gets no settings of its own, only the saved state.
    const auto second = lv2host ({ "render", uri, input, output, "--load-state", state });
    ASSERT_EQ (second.exitCode, 0) << second.output;
    const auto fromSecond = readAudio (outputFile).samples;

    // The reference gets Bend as a setting instead of a MIDI message. The second instance received
    // no message either, so it can only match if the wheel's position was saved as Bend and
    // restored.
    const auto reference = renderReference (inputFile, { "--range", "7", "--mix", "50", "--fine", "-25", "--bend", "1" });
    ASSERT_EQ (fromSecond.getNumSamples(), reference.getNumSamples());
    EXPECT_LE (maxDifference (fromFirst, reference), 1.0e-6f);
    EXPECT_LE (maxDifference (fromSecond, reference), 1.0e-6f);

    // A restore must not be a no-op that happens to match: the defaults sound different.
    EXPECT_GT (maxDifference (fromSecond, renderReference (inputFile)), 0.05f);
}

TEST_F (Lv2Render, ModesOnInASavedStateAreApplied)
{
    writeAudio (inputFile, sineBuffer (220.0, 48000.0, 1.0, 2), 48000.0);
    expectModesOnInASavedStateHeard (inputFile, outputFile, scratch.file ("state"), { "--set", "range=7", "--set", "mix=60", "--midi", "E07F7F" }, [&] (std::vector<std::string> options)
                                     {
        // The options arrive by value, so the command, URI and file paths can be put in front of
        // them without touching the caller's list.
        options.insert (options.begin(), { "render", uri, input, output });
        return lv2host (options); }, switchModesOnInLv2State);
}

// A state from outside (a session, a preset, a state folder) hands the
// framework's wrapper a string in the memory block's text form, "size.text",
// which it decodes before the processor sees the bytes. A size that is
// negative, or more than the text holds, is refused: the host goes on, and
// the plug-in sounds as a fresh instance does.
TEST_F (Lv2Render, CraftedStateStringsLeaveTheParametersAlone)
{
    constexpr double rate = 48000.0;
    writeAudio (inputFile, programme (rate, 0.3, 2), rate);
    const auto saved = scratch.path ("saved");
    const auto first = lv2host ({ "render", uri, input, output, "--set", "range=7", "--set", "mix=50", "--save-state", saved });
    ASSERT_EQ (first.exitCode, 0) << first.output;

    // This cuts out what stands between the quotes after the StateString key. If the key is not
    // found the text is empty, the size below reads as 0 and the assertion stops the test.
    const auto savedText = juce::File (saved).getChildFile ("state.ttl").loadFileAsString().fromFirstOccurrenceOf (":StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    const auto savedSize = savedText.upToFirstOccurrenceOf (".", false, false).getLargeIntValue();
    // The dot is kept, so that a new size can be put straight in front: from "300.abc" this keeps
    // ".abc", and the altered row becomes "301.abc".
    const auto savedData = savedText.fromFirstOccurrenceOf (".", true, false).toStdString();
    ASSERT_GT (savedSize, 0);

    const auto defaults = renderReference (inputFile);
    const auto withRange7 = renderReference (inputFile, { "--range", "7", "--mix", "50" });

    // Each row refers to one of the two buffers above and does not copy it, so those must outlive
    // the table.
    struct Row
    {
        const char* name;
        std::string text;
        const juce::AudioBuffer<float>& expected;
    };

    // The first row is the control: it shows that a string put in this way does reach the plug-in.
    // 4294967297 is 2^32 + 1, which would turn into a harmless-looking 1 if cut to 32 bits. Four
    // characters of six bits hold three bytes, far fewer than the 1000 claimed.
    const Row rows[] {
        { "the saved string", savedText.toStdString(), withRange7 },
        { "a negative size", "-1.AAAA", defaults },
        { "a size beyond 32 bits", "4294967297.AAAA", defaults },
        { "a size of eleven digits", "99999999999.AAAA", defaults },
        { "a size larger than the text holds", "1000.AAAA", defaults },
        { "the saved string claiming a byte more", std::to_string (savedSize + 1) + savedData, defaults },
        { "no size", "AAAA", defaults },
    };

    // The index gives each row a state folder of its own, crafted-0 to crafted-6, so nothing is
    // left over from the row before.
    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.name);
        const auto state = withStateString (saved, row.text, scratch.file ("crafted-" + juce::String (i)));
        const auto rendered = lv2host ({ "render", uri, input, output, "--load-state", state });
        ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

        const auto viaLv2 = readAudio (outputFile).samples;
        ASSERT_EQ (viaLv2.getNumSamples(), row.expected.getNumSamples());
        EXPECT_LE (maxDifference (viaLv2, row.expected), 1.0e-6f);
    }

    // If the saved settings sounded like the defaults, the rows could not tell a refused state
    // from a restored one.
    EXPECT_GT (maxDifference (withRange7, defaults), 0.05f);
}

TEST_F (Lv2Render, RefusesUnknownSettingsClearly)
{
    writeAudio (inputFile, sineBuffer (440.0, 48000.0, 0.1, 2), 48000.0);
    const auto result = lv2host ({ "render", uri, input, output, "--set", "nonsense=1" });
    // The exact code matters: a crash would also be non-zero, but not a clear refusal.
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.output.contains ("no control or parameter named 'nonsense'")) << result.output;
}

TEST_F (Lv2Render, PeersAreDrivenThroughTheirControlPorts)
{
    // The same host runs other LV2 pitch shifters (the benchmark's peers): a
    // mono one runs as one instance per channel of a stereo file.
    constexpr double rate = 48000.0;
    // The length is just enough: 1.5 s is 72000 frames, where the window analysed below ends
    // (24000 + 48000).
    writeAudio (inputFile, sineBuffer (440.0, rate, 1.5, 2), rate);

    // No bundle or search path is given here, so the plug-in has to be installed where lilv looks
    // by itself, or the test fails. Its pitch control is a ratio, not semitones: 2 turns 440 Hz
    // into 880 Hz.
    const auto rendered = runProgram ({ ZELBRIN_LV2HOST, "render", "http://plugin.org.uk/swh-plugins/amPitchshift", input, output, "--set", "pitch=2" });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

    const auto shifted = readAudio (outputFile).samples;

    // Its default is no shift (440 Hz); set to x2 its strongest line is one
    // of its own comb around 880 Hz (its grains are shorter than ours).
    for (int channel : { 0, 1 })
        EXPECT_NEAR (strongestFrequency (shifted.getReadPointer (channel, 24000), 48000, rate, 100.0, 2000.0), 880.0, 50.0);
}

TEST (Lv2HostCommandLine, AnswersHelpAndRefusesAFolderThatIsNoBundle)
{
    // The command is complete without --help, so this also shows that help is given in place of
    // running it.
    const auto help = runProgram ({ ZELBRIN_LV2HOST, "describe", uri, "--help" });
    EXPECT_EQ (help.exitCode, 0) << help.output;
    EXPECT_TRUE (help.output.startsWith ("usage: zelbrin-lv2host [--bundle DIR]... COMMAND")) << help.output;

    ScratchFolder scratch;
    const auto notABundle = runProgram ({ ZELBRIN_LV2HOST, "--bundle", scratch.path ("nothing.lv2"), "describe", uri });
    EXPECT_EQ (notABundle.exitCode, 1);
    EXPECT_TRUE (notABundle.output.contains ("no LV2 bundle in " + scratch.path ("nothing.lv2"))) << notABundle.output;
}

TEST (Lv2HostCommandLine, TheGivenBundleWinsOverACopyOnTheLv2PathUnlessThatIsNewer)
{
    // Another copy of the plug-in where a user installs them, told apart by its name.
    ScratchFolder home;
    const auto copy = home.file (".lv2/Zelbrin.lv2");
    ASSERT_TRUE (juce::File (bundle).copyDirectoryTo (copy));
    const auto description = copy.getChildFile ("dsp.ttl");
    const auto original = description.loadFileAsString();
    // A replace that finds nothing returns the text unchanged, so without this check the copy
    // could stay identical to the original and the loop would test nothing.
    ASSERT_TRUE (original.contains ("doap:name \"Zelbrin\"") && original.contains ("lv2:microVersion 0 ;"));

    // Both variables point into the scratch home, so a copy in the user's real home cannot take
    // part.
    const auto environment = Environment { { "HOME", home.get().getFullPathName().toStdString() },
                                           { "LV2_PATH", home.path (".lv2") } };
    const auto copyUri = "file://" + copy.getFullPathName().toStdString() + "/";

    // Each pass starts again from the original text, not from the file as the last pass left it,
    // so the order of the two does not matter.
    for (const auto newer : { false, true })
    {
        SCOPED_TRACE (newer ? "the copy is a newer version" : "the copy is the same version");
        auto edited = original.replace ("doap:name \"Zelbrin\"", "doap:name \"Zelbrin (another copy)\"");

        if (newer)
            edited = edited.replace ("lv2:microVersion 0 ;", "lv2:microVersion 1 ;");

        ASSERT_TRUE (description.replaceWithText (edited));

        const auto described = runProgram ({ ZELBRIN_LV2HOST, "--bundle", bundle, "describe", uri }, environment);
        ASSERT_EQ (described.exitCode, 0) << described.output;
        // The note is compared only up to "in"; what follows it is not checked.
        const auto note = "zelbrin-lv2host: note: " + uri + " is loaded from " + copyUri + ", a newer version than the one in";

        if (newer)
        {
            EXPECT_TRUE (described.output.contains ("name: Zelbrin (another copy)\n")) << described.output;
            EXPECT_TRUE (described.output.contains (note)) << described.output;
        }
        else
        {
            // The newline is needed here: "name: Zelbrin" alone would also match the other copy's
            // name.
            EXPECT_TRUE (described.output.contains ("name: Zelbrin\n")) << described.output;
            EXPECT_FALSE (described.output.contains ("another copy")) << described.output;
            EXPECT_FALSE (described.output.contains ("zelbrin-lv2host: note:")) << described.output;
        }
    }
}
