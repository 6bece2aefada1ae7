#pragma once

#include "Lv2Host.h"

#include <memory>
#include <string>
#include <vector>

namespace zelbrin::lv2
{

/** As many instances of one plug-in as a signal's channels need, the way a
    DAW puts a mono plug-in on a stereo track: each instance takes as many
    consecutive channels as it has audio inputs, and a mono signal feeds
    every input of a stereo plug-in. */
class Rack
{
public:
    Rack (Host& host, const LilvPlugin* plugin, double sampleRate, int maxBlockSize, int numChannels);

    /** Sets a control port or, failing that, a patch:Set parameter (by URI or
        short name) on every instance; throws when the plug-in has neither. */
    void set (const std::string& name, float value);

    /** Queues a MIDI message for the next block of every instance. */
    void queueMidi (const std::vector<std::uint8_t>& bytes);

    /** Processes a whole signal in place, in blocks of the given size (the
        last one may be shorter). */
    void process (std::vector<std::vector<float>>& channels, int blockSize);

    /** Processes one block in place; channel pointers as in process(). */
    void processBlock (float* const* channels, int numSamples);

    Instance& instance (int index) { return *instances[static_cast<size_t> (index)]; }
    int numInstances() const { return static_cast<int> (instances.size()); }

private:
    Host& host;
    std::vector<Parameter> parameters;
    std::vector<std::unique_ptr<Instance>> instances;
    int numChannels;
    std::vector<std::vector<float>> inputScratch, outputScratch;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};

} // namespace zelbrin::lv2
