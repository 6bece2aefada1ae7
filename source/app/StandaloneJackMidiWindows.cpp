#include "StandaloneJackMidi.h"

// The Windows build plays through the platform's own audio and MIDI
// services; it has no JACK device to follow.
struct StandaloneJackMidi::Follower
{
};

StandaloneJackMidi::StandaloneJackMidi (juce::AudioDeviceManager&, juce::MidiInputCallback&, const juce::String&)
{
}

StandaloneJackMidi::~StandaloneJackMidi() = default;
