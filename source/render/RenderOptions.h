#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** What one run of zelbrin-render was asked to do, read from its command line. */
struct RenderOptions
{
    /** A parameter given on the command line, by parameter ID, in the order given. */
    struct ParameterValue
    {
        juce::String option, parameterID;
        float value = 0.0f;
    };

    juce::File input, output;
    std::vector<ParameterValue> parameterValues;
    std::optional<juce::File> stateFile, midiFile;
    int blockSize = 512;
    bool addTail = true;
    bool trackPitch = false;
    bool floatOutput = false;
    bool showHelp = false;
    bool showVersion = false;

    static constexpr int maximumBlockSize = 1 << 20;

    /** Reads the arguments (without the program name). Relative paths are
        taken from the given working directory. On failure the message names
        the argument at fault. */
    static juce::Result parse (const juce::StringArray& arguments,
                               const juce::File& workingDirectory,
                               RenderOptions& result);

    static juce::String getUsage();
};
