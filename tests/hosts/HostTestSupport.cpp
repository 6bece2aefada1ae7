/*
 * Loads the built VST3 bundle into the test process in two steps: scan it for plug-in
 * descriptions, then create an instance from the one found. Failures are recorded without ending
 * the test and give a null pointer, which callers have to check.
 */
#include "HostTestSupport.h"

#include <gtest/gtest.h>

namespace hosts
{

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (double sampleRate, int blockSize)
{
    // The binary sits in Zelbrin.vst3/Contents/x86_64-linux/; hosts are given the bundle.
    const auto bundle = juce::File (ZELBRIN_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    // Exactly one match is required before found[0] is dereferenced below.
    if (found.size() != 1)
    {
        ADD_FAILURE() << "expected one plug-in in " << bundle.getFullPathName() << ", found " << found.size();
        return {};
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

    if (instance == nullptr)
        ADD_FAILURE() << "the VST3 plug-in did not load: " << error;

    return instance;
}

} // namespace hosts
