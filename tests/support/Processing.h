#pragma once

#include "processor/ZelbrinAudioProcessor.h"

#include <functional>
#include <vector>

namespace testsupport
{
/** Sets a parameter to a plain value the way a knob or a host does: through
    its normalised value, so that it snaps to its step and clamps to its range. */
void setParameter (juce::AudioProcessorValueTreeState&, const char* id, float plainValue);

float parameterValue (juce::AudioProcessorValueTreeState&, const char* id);

/** Prepares a processor as a host does: play configuration, then prepareToPlay. */
void prepare (juce::AudioProcessor&, double sampleRate, int blockSize, int channels = 2);

/** Plays a mono signal through the processor on both channels of
    consecutive blocks and returns channel 0 of the output. */
std::vector<float> render (juce::AudioProcessor&, const std::vector<float>& input, int blockSize);

/** Plays a buffer through an already prepared processor in blocks, the MIDI
    sent with the first block, and returns the output. */
juce::AudioBuffer<float> renderThrough (juce::AudioProcessor&, const juce::AudioBuffer<float>& input, int blockSize, const juce::MidiBuffer& firstBlockMidi = {});

/** The processor's own rendering of a buffer: buses to match, prepared at the
    rate and block size, set up, then played with the MIDI in the first block. */
juce::AudioBuffer<float> renderWithProcessor (const juce::AudioBuffer<float>& input,
                                              double sampleRate,
                                              int blockSize,
                                              const std::function<void (ZelbrinAudioProcessor&)>& setUp = {},
                                              const juce::MidiBuffer& firstBlockMidi = {});

/** The processor's state blob, as a host saves it. */
juce::MemoryBlock saveState (juce::AudioProcessor&);

/** The XML a state blob holds (nullptr when it holds none). */
std::unique_ptr<juce::XmlElement> xmlOfState (const juce::MemoryBlock& blob);

/** Restores a state made of this XML, as a host restores a blob. */
void loadState (juce::AudioProcessor&, const juce::XmlElement& xml);

/** Largest absolute difference over the shorter of the two. */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** Listens to a processor and keeps every latency it reports, as a host hears them. */
struct LatencyWatcher : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            reported.push_back (processor->getLatencySamples());
    }

    std::vector<int> reported;
};
} // namespace testsupport
