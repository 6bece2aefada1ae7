#pragma once

#include "support/Files.h"
#include "support/Programs.h"
#include "support/Spectrum.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

/** What the renderer's end-to-end tests share beyond the common support:
    running the program and writing MIDI files with wheel moves. */
namespace testsupport
{
/** Runs the real zelbrin-render with the given arguments, optionally as the
    unprivileged user "nobody" (file permissions do not stop root). */
inline ProgramResult runRenderer (const juce::StringArray& arguments, bool asNobody = false)
{
    std::vector<std::string> command;

    if (asNobody)
        command = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };

    command.push_back (ZELBRIN_RENDER_PATH);

    for (const auto& argument : arguments)
        command.push_back (argument.toStdString());

    return runProgram (command);
}

struct WheelMove
{
    int tick = 0;
    int channel = 1; // 1 to 16
    int value = 8192;
};

/** A type-1 MIDI file at 480 ticks per quarter: a tempo map in track 0
    (120 bpm for the first beat, then 60 bpm, so tick 480 is 0.5 s and each
    later beat a whole second), and the wheel moves in the tracks given,
    among notes and controllers that the effect must ignore. */
inline void writeMidi (const juce::File& file, const std::vector<std::vector<WheelMove>>& tracks)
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

/** Seconds of a tick under the tempo map written by writeMidi. */
inline double secondsOfTick (int tick)
{
    return tick <= 480 ? tick / 960.0 : 0.5 + (tick - 480) / 480.0;
}
} // namespace testsupport
