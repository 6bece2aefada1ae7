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
const std::string uri = ZELBRIN_LV2_URI;

Environment lv2Path()
{
    return { { "LV2_PATH", juce::File (ZELBRIN_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString() } };
}
} // namespace

TEST (Lv2Bundle, LilvListsThePluginAndItsPorts)
{
    const auto listed = runProgram ({ "lv2ls" }, lv2Path());
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    EXPECT_TRUE (listed.output.contains (uri)) << listed.output;

    const auto info = runProgram ({ "lv2info", uri }, lv2Path());
    ASSERT_EQ (info.exitCode, 0) << info.output;

    for (const auto* expected : { "Name:              Zelbrin", "Author:            Kestrova", "Author Homepage:   https://zelbrin.kestrova.audio", "Symbol:      audio_in_1", "Symbol:      audio_in_2", "Symbol:      audio_out_1", "Symbol:      audio_out_2", "Symbol:      in", "http://lv2plug.in/ns/ext/atom#AtomPort", "Required Features: http://lv2plug.in/ns/ext/options#options" })
        EXPECT_TRUE (info.output.contains (expected)) << expected << "\n"
                                                      << info.output;
}

TEST (Lv2Bundle, DescribesTheFiveParametersAndTheProject)
{
    const auto described = lv2host ({ "describe", uri });
    ASSERT_EQ (described.exitCode, 0) << described.output;

    const auto text = described.output.toStdString();
    const auto units = std::string ("http://lv2plug.in/ns/extensions/units#");

    for (const auto& expected : { std::string ("name: Zelbrin\n"), std::string ("author: Kestrova\n"), std::string ("homepage: https://zelbrin.kestrova.audio\n"), std::string ("licence: https://spdx.org/licenses/GPL-3.0-or-later\n"), "parameter: " + uri + ":bend\tBend\t-1\t1\t0\t\n", "parameter: " + uri + ":range\tRange\t1\t24\t2\t" + units + "semitone12TET\n", "parameter: " + uri + ":fine\tFine\t-100\t100\t0\t" + units + "cent\n", "parameter: " + uri + ":mix\tMix\t0\t100\t100\t" + units + "pc\n", "parameter: " + uri + ":smooth\tSmoothing\t0\t100\t8\t" + units + "ms\n" })
        EXPECT_NE (text.find (expected), std::string::npos) << expected << "\n"
                                                            << text;

    EXPECT_EQ (std::count (text.begin(), text.end(), '\n') - 5, 5) << "exactly five parameters\n"
                                                                   << text;
}

struct Lv2Render : ::testing::Test
{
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
    const auto reference = renderReference (inputFile, { "--block", std::to_string (block) });
    ASSERT_EQ (viaLv2.getNumSamples(), reference.getNumSamples());
    EXPECT_LE (maxDifference (viaLv2, reference), 1.0e-6f);
    EXPECT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.1f);
}

TEST_F (Lv2Render, RangeByPatchSetAndWheelByMidiShiftAnOctaveUp)
{
    constexpr double rate = 48000.0;
    writeAudio (inputFile, sineBuffer (440.0, rate, 2.0, 2), rate);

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

    const auto reference = renderReference (inputFile, { "--range", "7", "--mix", "50", "--fine", "-25", "--bend", "1" });
    ASSERT_EQ (fromSecond.getNumSamples(), reference.getNumSamples());
    EXPECT_LE (maxDifference (fromFirst, reference), 1.0e-6f);
    EXPECT_LE (maxDifference (fromSecond, reference), 1.0e-6f);

    // A restore must not be a no-op that happens to match: the defaults sound different.
    EXPECT_GT (maxDifference (fromSecond, renderReference (inputFile)), 0.05f);
}

TEST_F (Lv2Render, RefusesUnknownSettingsClearly)
{
    writeAudio (inputFile, sineBuffer (440.0, 48000.0, 0.1, 2), 48000.0);
    const auto result = lv2host ({ "render", uri, input, output, "--set", "nonsense=1" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.output.contains ("no control or parameter named 'nonsense'")) << result.output;
}

TEST_F (Lv2Render, PeersAreDrivenThroughTheirControlPorts)
{
    // The same host runs other LV2 pitch shifters (the benchmark's peers): a
    // mono one runs as one instance per channel of a stereo file.
    constexpr double rate = 48000.0;
    writeAudio (inputFile, sineBuffer (440.0, rate, 1.5, 2), rate);

    const auto rendered = runProgram ({ ZELBRIN_LV2HOST, "render", "http://plugin.org.uk/swh-plugins/amPitchshift", input, output, "--set", "pitch=2" });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

    const auto shifted = readAudio (outputFile).samples;

    // Its default is no shift (440 Hz); set to x2 its strongest line is one
    // of its own comb around 880 Hz (its grains are shorter than ours).
    for (int channel : { 0, 1 })
        EXPECT_NEAR (strongestFrequency (shifted.getReadPointer (channel, 24000), 48000, rate, 100.0, 2000.0), 880.0, 50.0);
}
