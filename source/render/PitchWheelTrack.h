#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

/** The pitch-wheel moves of a Standard MIDI File, placed on the sample clock
    of the audio they drive. Every track and channel counts; tempo changes are
    honoured; everything but pitch-wheel messages is dropped.

    The file is read twice, each time in one pass: when it is loaded, to check
    it and count its moves, and then block by block as the audio is rendered,
    all its tracks side by side, merged by time, with the tempo followed as
    the changes come. Nothing of it is kept but a small buffer per track, so
    a file of millions of moves or tempo changes takes time in proportion to
    its size and no more memory than a short one. */
class PitchWheelTrack
{
public:
    PitchWheelTrack();
    ~PitchWheelTrack();

    /** Reads a MIDI file; fails with a message when it is missing, unreadable
        or not a valid Standard MIDI File, and without one as soon as
        stopRequested (if given) becomes true. */
    juce::Result load (const juce::File& file, double sampleRate, const std::atomic<bool>* stopRequested = nullptr);

    /** Reads a Standard MIDI File from a seekable stream, which it keeps to
        read the moves from as the blocks are asked for; messages name it as
        given. */
    juce::Result read (std::unique_ptr<juce::InputStream> stream,
                       double sampleRate,
                       const juce::String& name,
                       const std::atomic<bool>* stopRequested = nullptr);

    /** Gives the buffer the last of the moves whose time falls in
        [blockStart, blockStart + numSamples), at its offset in the block, or
        nothing when there is none. The processor takes all of a block's MIDI
        before its audio, so the wheel's last position in a block is all of
        it that can be heard; a file with a move on every sample then costs
        no more per block than one with a single move. Blocks must be asked
        for in order. */
    void fillBlock (juce::int64 blockStart, int numSamples, juce::MidiBuffer& buffer);

    /** The pitch-wheel moves the file holds. */
    juce::int64 getNumEvents() const noexcept { return numMoves; }

    /** True once a block found less of the file than there was when it was
        loaded: the file has changed since, or the disk failed. */
    bool hasFallenShort() const noexcept;

    class TrackReader;

private:
    struct Move
    {
        juce::int64 sample = 0;
        juce::uint8 bytes[3] {};
    };

    void reset();
    juce::int64 sampleOfTick (juce::int64 tick) const noexcept;

    std::unique_ptr<juce::InputStream> stream;
    double sampleRate = 0.0;
    short timeFormat = 0;
    juce::int64 numMoves = 0;
    bool fellShort = false;

    // The tracks still being read, as a heap whose top holds the next event.
    std::vector<std::unique_ptr<TrackReader>> tracks;

    // The tempo map so far, as the framework's conversion works it out: the
    // seconds at the last tempo change, and the length of a tick since.
    double tickLength = 0.0, lastChangeTick = 0.0, secondsAtLastChange = 0.0, secondsPerTick = 0.0;

    // A move taken from its track that belongs to a later block.
    std::optional<Move> waiting;

    JUCE_DECLARE_NON_COPYABLE (PitchWheelTrack)
};
