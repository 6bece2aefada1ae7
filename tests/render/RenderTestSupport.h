#pragma once

#include "processor/ZelbrinAudioProcessor.h"
#include "support/Files.h"
#include "support/Processing.h"
#include "support/Programs.h"
#include "support/Spectrum.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

/** What the renderer's end-to-end tests share beyond the common support:
    running the program, writing MIDI files with wheel moves, and the
    renderer's work done by hand to compare it with. */
namespace testsupport
{
/** Runs the real zelbrin-render with the given arguments, optionally as the
    unprivileged user "nobody" (file permissions do not stop root). A run
    that outlasts the timeout is killed and gives exit code -1. */
inline ProgramResult runRenderer (const juce::StringArray& arguments, bool asNobody = false, int timeoutMs = 120000)
{
    std::vector<std::string> command;

    if (asNobody)
        command = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };

    command.push_back (ZELBRIN_RENDER_PATH);

    for (const auto& argument : arguments)
        command.push_back (argument.toStdString());

    return runProgram (command, {}, timeoutMs / 1000.0);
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
struct TimedMessage
{
    int sample = 0;
    juce::MidiMessage message;
};

/** What processBlock gives when a host plays the input, then silence up to
    length samples, in blocks of blockSize with these MIDI events: the
    renderer's work done by hand, to compare the renderer with. */
inline juce::AudioBuffer<float> processAsAHost (ZelbrinAudioProcessor& processor,
                                                const juce::AudioBuffer<float>& input,
                                                int length,
                                                double sampleRate,
                                                int blockSize,
                                                const std::vector<TimedMessage>& events = {})
{
    const auto channels = input.getNumChannels();
    const auto layout = juce::AudioChannelSet::canonicalChannelSet (channels);
    EXPECT_TRUE (processor.setBusesLayout ({ { layout }, { layout } }));
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> output (channels, length);
    output.clear();

    for (int c = 0; c < channels; ++c)
        output.copyFrom (c, 0, input, c, 0, std::min (length, input.getNumSamples()));

    for (int start = 0; start < length; start += blockSize)
    {
        const auto n = std::min (blockSize, length - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), channels, start, n);
        juce::MidiBuffer midi;

        for (const auto& event : events)
            if (event.sample >= start && event.sample < start + n)
                midi.addEvent (event.message, event.sample - start);

        processor.processBlock (block, midi);
    }

    return output;
}

/** Expects the same samples, bit for bit. */
inline void expectSameSamples (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& want)
{
    ASSERT_EQ (got.getNumChannels(), want.getNumChannels());
    ASSERT_EQ (got.getNumSamples(), want.getNumSamples());
    const auto length = got.getNumSamples();

    for (int c = 0; c < got.getNumChannels(); ++c)
    {
        const auto* g = got.getReadPointer (c);
        const auto* w = want.getReadPointer (c);
        const auto firstDifference = std::mismatch (g, g + length, w, [] (float a, float b)
                                                    { return std::memcmp (&a, &b, sizeof (float)) == 0; });
        EXPECT_EQ (firstDifference.first - g, length) << "channel " << c << " differs first at the sample shown";
    }
}
} // namespace testsupport
