/*
 * Runs the hosts and the reference renderer as separate programs and compares what they leave on
 * disk. The launchers put their fixed arguments in front of the caller's and hand the list to
 * runProgram. Audio and state pass between runs as files, so a run has to end before its output is
 * read.
 */
#include "HostPrograms.h"

#include "support/MidiFiles.h"
#include "support/Processing.h"

#include <gtest/gtest.h>

namespace hosts
{
ProgramResult lv2host (std::vector<std::string> arguments)
{
    arguments.insert (arguments.begin(), { ZELBRIN_LV2HOST, "--bundle", ZELBRIN_LV2_BUNDLE });
    return runProgram (arguments);
}

ProgramResult vst3host (std::vector<std::string> arguments)
{
    arguments.insert (arguments.begin(), ZELBRIN_VST3HOST);
    return runProgram (arguments);
}

std::string vst3Bundle()
{
    // The binary sits in Zelbrin.vst3/Contents/x86_64-linux/; hosts are given the bundle.
    return juce::File (ZELBRIN_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName().toStdString();
}

juce::AudioBuffer<float> renderReference (const juce::File& input, std::vector<std::string> options)
{
    // The name is fixed, so a second call for an input in the same folder overwrites this file;
    // the samples returned are already in memory by then.
    const auto output = input.getSiblingFile ("reference.wav");
    options.insert (options.begin(), { ZELBRIN_RENDER, input.getFullPathName().toStdString(), output.getFullPathName().toStdString(), "--no-tail" });
    const auto rendered = runProgram (options);
    EXPECT_EQ (rendered.exitCode, 0) << rendered.output;
    return readAudio (output).samples;
}

void expectModesOnInASavedStateHeard (const juce::File& input,
                                      const juce::File& output,
                                      const juce::File& state,
                                      const std::vector<std::string>& settings,
                                      const std::function<ProgramResult (std::vector<std::string>)>& render,
                                      const std::function<void (const juce::File&, const std::vector<const char*>&, const juce::File&)>& switchOn)
{
    const std::vector<std::vector<const char*>> rows { { "trackPitch" }, { "alignWithTracks" }, { "trackPitch", "alignWithTracks" } };
    const auto blob = state.getSiblingFile ("state.blob");

    for (const auto& attributes : rows)
    {
        SCOPED_TRACE (juce::StringArray (attributes.data(), static_cast<int> (attributes.size())).joinIntoString (" "));
        auto saving = settings;
        saving.insert (saving.end(), { "--save-state", state.getFullPathName().toStdString() });
        const auto first = render (saving);
        // A failed ASSERT returns from this function only, so the remaining rows are skipped while
        // the calling test carries on.
        ASSERT_EQ (first.exitCode, 0) << first.output;
        // Read before the second run, because the same output file is read again after it.
        const auto withoutModes = readAudio (output).samples;

        switchOn (state, attributes, blob);
        // The settings are not repeated here: what they set has to come back from the loaded
        // state.
        const auto second = render ({ "--load-state", state.getFullPathName().toStdString() });
        ASSERT_EQ (second.exitCode, 0) << second.output;

        const auto viaHost = readAudio (output).samples;
        const auto reference = renderReference (input, { "--state", blob.getFullPathName().toStdString() });
        ASSERT_EQ (viaHost.getNumSamples(), reference.getNumSamples());
        EXPECT_LE (maxDifference (viaHost, reference), 1.0e-6f);
        // Guards against a hollow match: if both programs ignored the modes, the comparison above
        // would still pass.
        EXPECT_GT (maxDifference (viaHost, withoutModes), 0.05f);
    }
}

std::string withStateString (const std::string& saved, const std::string& text, const juce::File& folder)
{
    const juce::File source (saved);
    EXPECT_TRUE (folder.createDirectory());
    EXPECT_TRUE (source.getChildFile ("manifest.ttl").copyFileTo (folder.getChildFile ("manifest.ttl")));

    // The one string property: "<URI:StateString> "size.text"".
    auto turtle = source.getChildFile ("state.ttl").loadFileAsString();
    const juce::String key = ":StateString> \"";
    // Without the key, indexOf gives -1 and start becomes 14, one less than the key's 15
    // characters, which the check below catches. A missing closing quote gives end -1 and fails it
    // too, as does an empty string, where end equals start.
    const auto start = turtle.indexOf (key) + key.length();
    const auto end = turtle.indexOfChar (start, '"');
    EXPECT_TRUE (start >= key.length() && end > start) << turtle;
    turtle = turtle.replaceSection (start, end - start, juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    EXPECT_TRUE (folder.getChildFile ("state.ttl").replaceWithText (turtle));
    return folder.getFullPathName().toStdString();
}

juce::File wheelAtTopFile (const ScratchFolder& scratch)
{
    const auto file = scratch.file ("wheel-at-top.mid");
    // 16383 is 2^14 - 1, the largest value a 14-bit pitch wheel message can carry.
    writeMidi (file, { { { 0, 1, 16383 } } });
    return file;
}

} // namespace hosts
