#include "PitchWheelTrack.h"

#include <algorithm>
#include <cmath>

juce::Result PitchWheelTrack::load (const juce::File& file, double sampleRate)
{
    events.clear();
    nextEvent = 0;

    if (! file.existsAsFile())
        return juce::Result::fail ("MIDI file " + file.getFullPathName().quoted() + " does not exist");

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return juce::Result::fail ("cannot read MIDI file " + file.getFullPathName().quoted() + ": "
                                   + stream.getStatus().getErrorMessage());

    return read (stream, sampleRate, file.getFullPathName().quoted());
}

juce::Result PitchWheelTrack::read (juce::InputStream& stream, double sampleRate, const juce::String& name)
{
    events.clear();
    nextEvent = 0;

    juce::MidiFile midiFile;

    // A time format of 0 ticks per quarter note has no time scale at all.
    if (! midiFile.readFrom (stream, false) || midiFile.getTimeFormat() == 0)
        return juce::Result::fail (name + " is not a valid Standard MIDI File");

    midiFile.convertTimestampTicksToSeconds();

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        for (const auto* holder : *midiFile.getTrack (t))
        {
            const auto& message = holder->message;

            if (! message.isPitchWheel())
                continue;

            const auto seconds = message.getTimeStamp();

            if (! std::isfinite (seconds) || seconds < 0.0)
                return juce::Result::fail (name + " holds an event with an impossible time");

            // An event belongs to the sample period that contains its time; the
            // nudge keeps an event exactly on a sample (1.0 s) from falling one
            // sample early through rounding in the tick-to-seconds conversion.
            // Times past any audio's end (a file can reach 10^20 samples) are
            // held where the sample count can still say them.
            constexpr double neverReached = 0x1p62;
            events.push_back ({ static_cast<juce::int64> (std::floor (std::min (seconds * sampleRate + 1.0e-6, neverReached))), message });
        }
    }

    // Tracks play together: merge them by time, keeping each track's own order
    // and, at equal times, the order of the tracks.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b)
                      { return a.sample < b.sample; });

    return juce::Result::ok();
}

void PitchWheelTrack::fillBlock (juce::int64 blockStart, int numSamples, juce::MidiBuffer& buffer)
{
    buffer.clear();
    const auto blockEnd = blockStart + numSamples;

    // Events before the block (none, when blocks come in order) are skipped.
    while (nextEvent < events.size() && events[nextEvent].sample < blockStart)
        ++nextEvent;

    while (nextEvent < events.size() && events[nextEvent].sample < blockEnd)
    {
        const auto& event = events[nextEvent++];
        buffer.addEvent (event.message, static_cast<int> (event.sample - blockStart));
    }
}
