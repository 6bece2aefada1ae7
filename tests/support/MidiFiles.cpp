#include "MidiFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>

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

void writeMidiFlood (const juce::File& file,
                     const std::vector<juce::uint8>& start,
                     const std::vector<juce::uint8>& repeated,
                     juce::int64 repeats)
{
    const juce::uint8 endOfTrack[] { 0x00, 0xff, 0x2f, 0x00 };
    const auto trackLength = static_cast<juce::int64> (start.size() + sizeof (endOfTrack)) + static_cast<juce::int64> (repeated.size()) * repeats;
    ASSERT_LE (trackLength, 0xffffffff);

    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());

    out.write ("MThd", 4);
    out.writeIntBigEndian (6);
    out.writeShortBigEndian (0); // format 0: one track
    out.writeShortBigEndian (1);
    out.writeShortBigEndian (480);
    out.write ("MTrk", 4);
    out.writeIntBigEndian (static_cast<int> (trackLength));
    out.write (start.data(), start.size());

    // Written a MiB at a time: some floods are hundreds of MiB.
    const auto perChunk = std::max<juce::int64> (1, (1 << 20) / static_cast<juce::int64> (repeated.size()));
    juce::MemoryOutputStream chunk;

    for (juce::int64 i = 0; i < std::min (perChunk, repeats); ++i)
        chunk.write (repeated.data(), repeated.size());

    for (juce::int64 done = 0; done < repeats; done += perChunk)
    {
        const auto count = std::min (perChunk, repeats - done);
        ASSERT_TRUE (out.write (chunk.getData(), static_cast<size_t> (count) * repeated.size()));
    }

    ASSERT_TRUE (out.write (endOfTrack, sizeof (endOfTrack)));
    out.flush();
    ASSERT_TRUE (out.getStatus().wasOk());
}
} // namespace testsupport
