#include "PitchWheelTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using juce::int64;
using juce::uint32;
using juce::uint8;

/** One track chunk, read event by event through a buffer of its own, so that
    many tracks can be read side by side from one stream. It stops at the
    pitch-wheel moves and tempo changes and passes over everything else.
    Events that cannot be read end the track, as they do for the framework's
    reader; a chunk itself must lie within the file. */
class PitchWheelTrack::TrackReader
{
public:
    struct Event
    {
        int64 tick = 0;
        bool isTempo = false;
        double secondsPerQuarter = 0.0; // of a tempo change
        uint8 bytes[3] {}; // of a move
    };

    TrackReader (juce::InputStream& source, int64 start, int64 chunkEnd, int trackIndex, size_t bufferSize, const std::atomic<bool>* stopRequested)
        : in (source)
        , position (start)
        , end (chunkEnd)
        , index (trackIndex)
        , buffer (bufferSize)
        , stop (stopRequested)
    {
    }

    /** Reads up to the next move or tempo change; false at the end of the
        track, or of what could be read of it. */
    bool advance()
    {
        for (;;)
        {
            uint32 delta = 0;
            uint8 status = 0;

            if (! readNumber (delta) || ! readByte (status))
                return false;

            tick += delta;
            uint8 data[2] {};
            int numData = 0;

            // Running status: a data byte where a status byte would be repeats
            // the last channel message's status.
            if (status < 0x80)
            {
                if (runningStatus == 0)
                    return false;

                data[numData++] = status;
                status = runningStatus;
            }

            if (status == 0xff)
            {
                uint8 type = 0;
                uint32 length = 0;

                if (! readByte (type) || ! readNumber (length))
                    return false;

                if (type == 0x51 && length >= 3)
                {
                    uint8 tempo[3];

                    if (! readByte (tempo[0]) || ! readByte (tempo[1]) || ! readByte (tempo[2]) || ! skip (length - 3))
                        return false;

                    current = {};
                    current.tick = tick;
                    current.isTempo = true;
                    current.secondsPerQuarter = (tempo[0] << 16 | tempo[1] << 8 | tempo[2]) / 1000000.0;
                    return true;
                }

                if (! skip (length))
                    return false;

                continue;
            }

            if (status == 0xf0 || status == 0xf7)
            {
                uint32 length = 0;

                if (! readNumber (length) || ! skip (length))
                    return false;

                continue;
            }

            for (const auto length = messageLength (status); numData < length - 1; ++numData)
                if (! readByte (data[numData]))
                    return false;

            // System messages (which have no place in a file) leave it as it was.
            if (status < 0xf0)
                runningStatus = status;

            if ((status & 0xf0) == 0xe0)
            {
                current = {};
                current.tick = tick;
                current.bytes[0] = status;
                current.bytes[1] = data[0];
                current.bytes[2] = data[1];
                return true;
            }
        }
    }

    /** The event advance() stopped at. */
    const Event& getEvent() const noexcept { return current; }

    int getIndex() const noexcept { return index; }

    /** True when the stream gave less than the chunk holds. */
    bool hasFallenShort() const noexcept { return fellShort; }

    /** True when reading stopped because a stop was requested. */
    bool wasStopped() const noexcept { return stopped; }

private:
    /** The length of a message from its status byte, as the framework counts it. */
    static int messageLength (uint8 status) noexcept
    {
        if (status < 0xc0 || (status >= 0xe0 && status < 0xf0) || status == 0xf2)
            return 3;

        if (status < 0xe0 || status == 0xf1 || status == 0xf3)
            return 2;

        return 1;
    }

    bool readByte (uint8& byte)
    {
        if (next == filled && ! refill())
            return false;

        byte = buffer[next++];
        return true;
    }

    /** A variable-length number: at most four bytes, as the format allows. */
    bool readNumber (uint32& value)
    {
        value = 0;

        for (int i = 0; i < 4; ++i)
        {
            uint8 byte = 0;

            if (! readByte (byte))
                return false;

            value = (value << 7) | (byte & 0x7fu);

            if ((byte & 0x80) == 0)
                return true;
        }

        return false;
    }

    bool skip (uint32 count)
    {
        const auto buffered = static_cast<uint32> (filled - next);

        if (count <= buffered)
        {
            next += count;
            return true;
        }

        next = filled;
        position += count - buffered;
        return position <= end;
    }

    bool refill()
    {
        if (stop != nullptr && stop->load())
        {
            stopped = true;
            return false;
        }

        const auto wanted = static_cast<int> (std::min (static_cast<int64> (buffer.size()), end - position));

        if (wanted <= 0)
            return false;

        if (! in.setPosition (position) || in.read (buffer.data(), wanted) != wanted)
        {
            fellShort = true;
            return false;
        }

        position += wanted;
        filled = static_cast<size_t> (wanted);
        next = 0;
        return true;
    }

    juce::InputStream& in;
    int64 position, end; // in the stream: where the buffer ends, and the chunk
    const int index;
    std::vector<uint8> buffer;
    size_t next = 0, filled = 0;
    const std::atomic<bool>* stop;
    int64 tick = 0;
    uint8 runningStatus = 0;
    Event current;
    bool fellShort = false, stopped = false;
};

namespace
{
using TrackPointer = std::unique_ptr<PitchWheelTrack::TrackReader>;

/** For a heap whose top is the track with the earliest next event; at equal
    times the first track's comes first, as the tracks are merged. */
bool comesLater (const TrackPointer& a, const TrackPointer& b)
{
    const auto ta = a->getEvent().tick;
    const auto tb = b->getEvent().tick;
    return ta != tb ? ta > tb : a->getIndex() > b->getIndex();
}

bool readAt (juce::InputStream& in, int64 position, uint8* dest, int numBytes)
{
    return in.setPosition (position) && in.read (dest, numBytes) == numBytes;
}

bool hasId (const uint8* bytes, const char* id)
{
    return std::memcmp (bytes, id, 4) == 0;
}

// Enough to read a file quickly, few enough that tens of thousands of tracks
// read side by side take a few MiB at most.
constexpr size_t loadingBufferSize = 1 << 16;
constexpr int64 playingBuffersSize = 1 << 20;
constexpr int64 smallestBufferSize = 64;
} // namespace

PitchWheelTrack::PitchWheelTrack() = default;
PitchWheelTrack::~PitchWheelTrack() = default;

void PitchWheelTrack::reset()
{
    tracks.clear();
    stream.reset();
    numMoves = 0;
    fellShort = false;
    waiting.reset();
    lastChangeTick = secondsAtLastChange = 0.0;
}

juce::Result PitchWheelTrack::load (const juce::File& file, double rate, const std::atomic<bool>* stopRequested)
{
    reset();

    if (! file.existsAsFile())
        return juce::Result::fail ("MIDI file " + file.getFullPathName().quoted() + " does not exist");

    auto input = std::make_unique<juce::FileInputStream> (file);

    if (! input->openedOk())
        return juce::Result::fail ("cannot read MIDI file " + file.getFullPathName().quoted() + ": "
                                   + input->getStatus().getErrorMessage());

    return read (std::move (input), rate, file.getFullPathName().quoted(), stopRequested);
}

juce::Result PitchWheelTrack::read (std::unique_ptr<juce::InputStream> source,
                                    double rate,
                                    const juce::String& name,
                                    const std::atomic<bool>* stopRequested)
{
    reset();
    const auto invalid = juce::Result::fail (name + " is not a valid Standard MIDI File");

    if (source == nullptr)
        return invalid;

    auto& in = *source;
    const auto fileSize = in.getTotalLength();

    // "MThd" starts the file, or one of the first words after "RIFF" in an RMID file.
    uint8 word[4];
    int64 position = 4;
    auto found = readAt (in, 0, word, 4) && hasId (word, "MThd");

    if (! found && hasId (word, "RIFF"))
        for (int i = 0; i < 8 && ! found; ++i, position += 4)
            found = readAt (in, position, word, 4) && hasId (word, "MThd");

    uint8 header[10];

    if (! found || ! readAt (in, position, header, 10))
        return invalid;

    const auto headerLength = static_cast<int64> (juce::ByteOrder::bigEndianInt (header));
    const auto fileType = juce::ByteOrder::bigEndianShort (header + 4);
    const auto numTracks = static_cast<int> (juce::ByteOrder::bigEndianShort (header + 6));
    const auto format = static_cast<short> (juce::ByteOrder::bigEndianShort (header + 8));

    // A time format of 0 ticks per quarter note has no time scale at all.
    if (headerLength < 6 || headerLength > fileSize - position - 4 || fileType > 2 || (fileType == 0 && numTracks != 1) || format == 0)
        return invalid;

    position += 4 + headerLength;

    // The first reading: every chunk must be whole and the file must end
    // with the last; the tracks that hold moves or tempo changes are noted.
    struct Chunk
    {
        int64 start, end;
        int index;
    };

    std::vector<Chunk> chunksToPlay;

    for (int t = 0; t < numTracks; ++t)
    {
        uint8 chunk[8];

        if (! readAt (in, position, chunk, 8))
            return invalid;

        const auto body = position + 8;
        const auto size = static_cast<int64> (juce::ByteOrder::bigEndianInt (chunk + 4));

        if (size > fileSize - body)
            return invalid;

        if (hasId (chunk, "MTrk"))
        {
            TrackReader track (in, body, body + size, t, loadingBufferSize, stopRequested);
            auto any = false;

            for (; track.advance(); any = true)
                if (! track.getEvent().isTempo)
                    ++numMoves;

            if (track.wasStopped())
                return juce::Result::fail ("stopped while reading " + name);

            if (track.hasFallenShort())
                return juce::Result::fail ("cannot read " + name + " to its end; the file has changed or is damaged");

            if (any)
                chunksToPlay.push_back ({ body, body + size, t });
        }

        position = body + size;
    }

    if (position != fileSize)
        return invalid;

    // Frames per second times ticks per frame, as the framework reads them.
    const auto ticksPerSecond = -(format >> 8) * (format & 0xff);

    if (format < 0 && ticksPerSecond == 0 && numMoves > 0)
        return juce::Result::fail (name + " holds an event with an impossible time");

    // Ready for the second reading: each track's first event at hand.
    stream = std::move (source);
    sampleRate = rate;
    timeFormat = format;
    tickLength = 1.0 / (format & 0x7fff);
    secondsPerTick = 0.5 * tickLength; // 120 bpm until the first tempo change

    const auto bufferSize = static_cast<size_t> (std::max (smallestBufferSize, playingBuffersSize / static_cast<int64> (std::max<size_t> (1, chunksToPlay.size()))));

    for (const auto& chunk : chunksToPlay)
    {
        auto track = std::make_unique<TrackReader> (*stream, chunk.start, chunk.end, chunk.index, std::min (bufferSize, loadingBufferSize), nullptr);

        if (track->advance())
            tracks.push_back (std::move (track));
        else
            fellShort = fellShort || track->hasFallenShort();
    }

    std::make_heap (tracks.begin(), tracks.end(), comesLater);
    return juce::Result::ok();
}

int64 PitchWheelTrack::sampleOfTick (int64 tick) const noexcept
{
    const auto ticks = static_cast<double> (tick);
    const auto seconds = timeFormat < 0 ? ticks / (-(timeFormat >> 8) * (timeFormat & 0xff))
                                        : secondsAtLastChange + (ticks - lastChangeTick) * secondsPerTick;

    // An event belongs to the sample period that contains its time; the
    // nudge keeps an event exactly on a sample (1.0 s) from falling one
    // sample early through rounding in the tick-to-seconds conversion.
    // Times past any audio's end (a file can reach 10^20 samples) are
    // held where the sample count can still say them.
    constexpr double neverReached = 0x1p62;
    return static_cast<int64> (std::floor (std::min (seconds * sampleRate + 1.0e-6, neverReached)));
}

void PitchWheelTrack::fillBlock (int64 blockStart, int numSamples, juce::MidiBuffer& buffer)
{
    buffer.clear();
    const auto blockEnd = blockStart + numSamples;
    std::optional<Move> last;

    for (;;)
    {
        // Moves before the block (none, when blocks come in order) are skipped.
        if (waiting.has_value())
        {
            if (waiting->sample >= blockEnd)
                break;

            if (waiting->sample >= blockStart)
                last = waiting;

            waiting.reset();
        }

        if (tracks.empty())
            break;

        // The next event of all the tracks: the earliest, and at equal times
        // the first track's. (One track, the usual case, needs no sorting.)
        const auto several = tracks.size() > 1;

        if (several)
            std::pop_heap (tracks.begin(), tracks.end(), comesLater);

        const auto event = tracks.back()->getEvent();

        if (tracks.back()->advance())
        {
            if (several)
                std::push_heap (tracks.begin(), tracks.end(), comesLater);
        }
        else
        {
            fellShort = fellShort || tracks.back()->hasFallenShort();
            tracks.pop_back();
        }

        if (! event.isTempo)
        {
            waiting = Move { sampleOfTick (event.tick), { event.bytes[0], event.bytes[1], event.bytes[2] } };
        }
        else if (timeFormat > 0)
        {
            // Every later event is at least as late as this change.
            const auto ticks = static_cast<double> (event.tick);
            secondsAtLastChange += (ticks - lastChangeTick) * secondsPerTick;
            lastChangeTick = ticks;
            secondsPerTick = tickLength * event.secondsPerQuarter;
        }
    }

    if (last.has_value())
        buffer.addEvent (last->bytes, 3, static_cast<int> (last->sample - blockStart));
}

bool PitchWheelTrack::hasFallenShort() const noexcept
{
    return fellShort;
}
