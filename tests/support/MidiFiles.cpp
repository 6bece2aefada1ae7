#include "MidiFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

namespace testsupport
{
void writeMidi (const juce::File& file, const std::vector<std::vector<WheelMove>>& tracks)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);

    juce::MidiMessageSequence tempo;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 480.0);
    midi.addTrack (tempo);

    for (const auto& moves : tracks)
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0.0);
        track.addEvent (juce::MidiMessage::controllerEvent (1, 1, 100), 10.0);

        for (const auto& move : moves)
            track.addEvent (juce::MidiMessage::pitchWheel (move.channel, move.value), move.tick);

        track.addEvent (juce::MidiMessage::noteOff (1, 60), 4000.0);
        track.updateMatchedPairs();
        midi.addTrack (track);
    }

    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (midi.writeTo (stream, 1));
}

double secondsOfTick (int tick)
{
    return tick <= 480 ? tick / 960.0 : 0.5 + (tick - 480) / 480.0;
}
} // namespace testsupport
