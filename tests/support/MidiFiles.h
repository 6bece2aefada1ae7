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
} // namespace testsupport
