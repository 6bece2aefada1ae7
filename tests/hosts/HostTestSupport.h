#pragma once

#include "support/Files.h"
#include "support/Processing.h"
#include "support/Programs.h"
#include "support/Signals.h"
#include "support/Spectrum.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

/** The host tests' own helpers, on top of the shared test support. */
namespace hosts
{
using namespace testsupport;

struct ToolResult
{
    int exitCode;
    std::string output;
};

/** Runs a program to its end (or kills it after the timeout). */
inline ToolResult runTool (std::vector<std::string> arguments, Environment environment = {}, double timeoutSeconds = 120.0)
{
    const auto result = runProgram (std::move (arguments), std::move (environment), timeoutSeconds);
    return { result.exitCode, result.output.toStdString() };
}

inline void writeWav (const std::string& path, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    writeAudio (juce::File (path), audio, sampleRate);
}

inline juce::AudioBuffer<float> readWav (const std::string& path, double* sampleRate = nullptr)
{
    auto file = readAudio (juce::File (path));

    if (sampleRate != nullptr)
        *sampleRate = file.sampleRate;

    return file.samples;
}

/** The strongest line of a stretch of one channel, between 100 Hz and 2 kHz. */
inline double peakFrequency (const juce::AudioBuffer<float>& audio, int channel, int start, int length, double sampleRate)
{
    return strongestFrequency (audio.getReadPointer (channel, start), length, sampleRate, 100.0, 2000.0);
}

/** Loads the built VST3 bundle through the framework's VST3 hosting. */
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (double sampleRate, int blockSize);
} // namespace hosts
