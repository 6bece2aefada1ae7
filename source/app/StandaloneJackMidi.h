#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

/** A JACK MIDI input port for the standalone app: while the app plays
    through JACK it has a MIDI input port of its own, which JACK patchbays
    (and PipeWire's) show and connect, and whatever a keyboard or sequencer
    sends to it reaches the processor as from the MIDI inputs the framework
    opens. The framework's JACK device has audio ports only, and its client
    is private to it, so the port belongs to a second client of the app's.
    Built on Linux; elsewhere it does nothing. */
class StandaloneJackMidi final
{
public:
    /** The port's name within its client. */
    static constexpr const char* portName = "midi_in";

    /** Follows the device manager from now on: while its current device is
        a JACK device that plays, a JACK client called clientName with the
        MIDI input port exists, and every message from it is handed to
        destination (on a thread of its own, as MIDI input devices hand
        theirs). Where libjack or a JACK server is missing there is no port
        and nothing else changes. Create and destroy on the message thread,
        before destination goes. */
    StandaloneJackMidi (juce::AudioDeviceManager& devices, juce::MidiInputCallback& destination, const juce::String& clientName);
    ~StandaloneJackMidi();

    StandaloneJackMidi (const StandaloneJackMidi&) = delete;
    StandaloneJackMidi& operator= (const StandaloneJackMidi&) = delete;

private:
    struct Follower;
    std::unique_ptr<Follower> follower;
};
