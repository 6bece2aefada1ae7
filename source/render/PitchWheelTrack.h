#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The pitch-wheel moves of a Standard MIDI File, placed on the sample clock
    of the audio they drive. Every track and channel counts; tempo changes are
    honoured; everything but pitch-wheel messages is dropped. */
class PitchWheelTrack
{
public:
    PitchWheelTrack() = default;

    /** Reads a MIDI file; fails with a message when it is missing, unreadable
        or not a valid Standard MIDI File. */
    juce::Result load (const juce::File& file, double sampleRate);

    /** Reads a Standard MIDI File from a stream; messages name it as given. */
    juce::Result read (juce::InputStream& stream, double sampleRate, const juce::String& name);

    /** Adds the events whose time falls in [blockStart, blockStart + numSamples)
        to the buffer at their offsets in the block, as a host would deliver them.
        Blocks must be asked for in order. */
    void fillBlock (juce::int64 blockStart, int numSamples, juce::MidiBuffer& buffer);

    size_t getNumEvents() const noexcept { return events.size(); }

private:
    struct Event
    {
        juce::int64 sample = 0;
        juce::MidiMessage message;
    };

    std::vector<Event> events;
    size_t nextEvent = 0;
};
