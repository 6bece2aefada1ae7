#include "Rack.h"

#include <algorithm>
#include <stdexcept>

namespace zelbrin::lv2
{

Rack::Rack (Host& hostToUse, const LilvPlugin* plugin, double sampleRate, int maxBlockSize, int channels)
    : host (hostToUse)
    , parameters (host.parametersOf (plugin))
    , numChannels (channels)
{
    do
    {
        instances.push_back (std::make_unique<Instance> (host, plugin, sampleRate, maxBlockSize));
    } while (instances.front()->numAudioInputs() > 0
             && numInstances() * instances.front()->numAudioInputs() < numChannels);

    const auto ports = std::max (instances.front()->numAudioInputs(), instances.front()->numAudioOutputs());
    inputScratch.assign (static_cast<size_t> (ports), std::vector<float> (static_cast<size_t> (maxBlockSize)));
    outputScratch = inputScratch;
    inputPointers.reserve (static_cast<size_t> (ports));
    outputPointers.reserve (static_cast<size_t> (ports));
}

void Rack::set (const std::string& name, float value)
{
    for (auto& instance : instances)
    {
        if (instance->setControl (name, value))
            continue;

        if (const auto* parameter = findParameter (parameters, name))
            instance->queueParameter (parameter->uri, value);
        else
            throw std::runtime_error ("the plug-in has no control or parameter named '" + name + "'");
    }
}

void Rack::queueMidi (const std::vector<std::uint8_t>& bytes)
{
    for (auto& instance : instances)
        instance->queueMidi (bytes);
}

void Rack::processBlock (float* const* channels, int numSamples)
{
    // The pointer lists keep their capacity, so no block allocates.
    auto& inputs = inputPointers;
    auto& outputs = outputPointers;

    for (int j = 0; j < numInstances(); ++j)
    {
        auto& instance = *instances[static_cast<size_t> (j)];
        const auto width = std::max (1, instance.numAudioInputs());
        const auto first = j * width;

        inputs.clear();
        outputs.clear();

        for (int i = 0; i < instance.numAudioInputs(); ++i)
        {
            auto& scratch = inputScratch[static_cast<size_t> (i)];
            std::copy_n (channels[std::min (first + i, numChannels - 1)], numSamples, scratch.begin());
            inputs.push_back (scratch.data());
        }

        for (int o = 0; o < instance.numAudioOutputs(); ++o)
            outputs.push_back (outputScratch[static_cast<size_t> (o)].data());

        instance.run (inputs.data(), outputs.data(), numSamples);

        for (int o = 0; o < std::min (instance.numAudioOutputs(), width); ++o)
            if (first + o < numChannels)
                std::copy_n (outputs[static_cast<size_t> (o)], numSamples, channels[first + o]);
    }
}

void Rack::process (std::vector<std::vector<float>>& signal, int blockSize)
{
    const auto length = signal.empty() ? 0 : static_cast<int> (signal.front().size());
    std::vector<float*> pointers (signal.size());

    for (int start = 0; start < length; start += blockSize)
    {
        for (size_t c = 0; c < signal.size(); ++c)
            pointers[c] = signal[c].data() + start;

        processBlock (pointers.data(), std::min (blockSize, length - start));
    }
}

} // namespace zelbrin::lv2
