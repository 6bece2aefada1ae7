/*
 * Drives an audio processor from a test in the role of a host: it sets parameters, prepares the
 * processor, feeds audio through processBlock and carries the state out and in as XML. Both
 * rendering loops cut the last block short, so an input whose length is no multiple of the block
 * size comes back at its full length. They leave preparation to the caller, while
 * renderWithProcessor does it itself on a processor that lives for one call.
 */
#include "Processing.h"

namespace testsupport
{
void setParameter (juce::AudioProcessorValueTreeState& apvts, const char* id, float plainValue)
{
    auto* parameter = apvts.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float parameterValue (juce::AudioProcessorValueTreeState& apvts, const char* id)
{
    // The tree keeps this atomic in plain units, so no conversion back from the normalised value
    // is needed.
    return apvts.getRawParameterValue (id)->load();
}

void prepare (juce::AudioProcessor& processor, double sampleRate, int blockSize, int channels)
{
    processor.setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

std::vector<float> render (juce::AudioProcessor& processor, const std::vector<float>& input, int blockSize)
{
    std::vector<float> output (input.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (size_t start = 0; start < input.size(); start += static_cast<size_t> (blockSize))
    {
        const auto n = static_cast<int> (std::min (static_cast<size_t> (blockSize), input.size() - start));
        // Shrinks the buffer for a short last block but keeps its allocation: 1000 samples in
        // blocks of 512 give 512, then 488.
        buffer.setSize (2, n, false, false, true);

        // Both channels are filled again for each block, because processBlock leaves its output in
        // the same buffer.
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);

        processor.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, output.begin() + static_cast<long> (start));
    }

    return output;
}

juce::AudioBuffer<float> renderThrough (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize, const juce::MidiBuffer& firstBlockMidi)
{
    auto output = input;

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, output.getNumSamples() - start);
        // This block refers to output's own samples from start on and owns none, so the processor
        // writes straight into the result.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        // Event positions count from the start of the first block; later blocks get an empty
        // buffer.
        auto midi = start == 0 ? firstBlockMidi : juce::MidiBuffer();
        processor.processBlock (block, midi);
    }

    return output;
}

juce::AudioBuffer<float> renderWithProcessor (const juce::AudioBuffer<float>& input,
                                              double sampleRate,
                                              int blockSize,
                                              const std::function<void (ZelbrinAudioProcessor&)>& setUp,
                                              const juce::MidiBuffer& firstBlockMidi)
{
    ZelbrinAudioProcessor processor;
    const auto layout = input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout ({ { layout }, { layout } });
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Runs after prepareToPlay and before the first block, so setUp acts on a prepared processor.
    // Calling an empty std::function would throw, hence the test.
    if (setUp)
        setUp (processor);

    return renderThrough (processor, input, blockSize, firstBlockMidi);
}

juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

std::unique_ptr<juce::XmlElement> xmlOfState (const juce::MemoryBlock& blob)
{
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
}

void loadState (juce::AudioProcessor& processor, const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    // Writes the binary form that getXmlFromBinary reads, so XML from xmlOfState can be edited and
    // restored here.
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    auto largest = 0.0f;

    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return largest;
}
} // namespace testsupport
