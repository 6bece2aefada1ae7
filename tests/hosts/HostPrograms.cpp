#include "HostPrograms.h"

#include "support/MidiFiles.h"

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
    const auto output = input.getSiblingFile ("reference.wav");
    options.insert (options.begin(), { ZELBRIN_RENDER, input.getFullPathName().toStdString(), output.getFullPathName().toStdString(), "--no-tail" });
    const auto rendered = runProgram (options);
    EXPECT_EQ (rendered.exitCode, 0) << rendered.output;
    return readAudio (output).samples;
}

std::string withStateString (const std::string& saved, const std::string& text, const juce::File& folder)
{
    const juce::File source (saved);
    EXPECT_TRUE (folder.createDirectory());
    EXPECT_TRUE (source.getChildFile ("manifest.ttl").copyFileTo (folder.getChildFile ("manifest.ttl")));

    // The one string property: "<URI:StateString> "size.text"".
    auto turtle = source.getChildFile ("state.ttl").loadFileAsString();
    const juce::String key = ":StateString> \"";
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
    writeMidi (file, { { { 0, 1, 16383 } } });
    return file;
}
} // namespace hosts
