#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace testsupport
{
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
void writeMidi (const juce::File& file, const std::vector<std::vector<WheelMove>>& tracks);

/** Seconds of a tick under the tempo map written by writeMidi. */
double secondsOfTick (int tick);

/** A format-0 MIDI file at 480 ticks a quarter (120 bpm until a tempo change
    says otherwise) whose one track holds the start's events, then the
    repeated ones as many times as asked, each event with its delta time as
    the file holds it (running status allowed): the floods of events that a
    reader must get through in time and memory that grow no faster than the
    file. */
void writeMidiFlood (const juce::File& file,
                     const std::vector<juce::uint8>& start,
                     const std::vector<juce::uint8>& repeated,
                     juce::int64 repeats);
} // namespace testsupport
