#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace hosts
{

/** Loads the built VST3 bundle from disk through the framework's VST3
    hosting, as a DAW would. */
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (double sampleRate, int blockSize);

} // namespace hosts
