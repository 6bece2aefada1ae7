#include "TrueLengthInput.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

using juce::int64;
using juce::uint32;
using juce::uint64;

/** What the framework's reader is shown: pieces of memory and ranges of the
    source, one after the other. */
class TrueLengthInput::SplicedStream final : public juce::InputStream
{
public:
    explicit SplicedStream (std::unique_ptr<juce::InputStream> sourceToUse)
        : source (std::move (sourceToUse))
    {
    }

    void appendBytes (const juce::MemoryBlock& bytes)
    {
        pieces.push_back ({ total, static_cast<int64> (bytes.getSize()), -1, bytes });
        total += static_cast<int64> (bytes.getSize());
    }

    void appendSource (int64 start, int64 length)
    {
        pieces.push_back ({ total, length, start, {} });
        total += length;
    }

    bool hasFallenShort() const noexcept { return fellShort; }

    int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    int64 getPosition() override { return position; }

    bool setPosition (int64 newPosition) override
    {
        position = juce::jlimit<int64> (0, total, newPosition);
        return true;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        auto* dest = static_cast<char*> (destBuffer);
        int done = 0;

        for (const auto& piece : pieces)
        {
            const auto end = piece.start + piece.length;

            if (done >= maxBytesToRead)
                break;

            if (position >= end)
                continue;

            const auto offset = position - piece.start;
            const auto wanted = static_cast<int> (std::min<int64> (maxBytesToRead - done, end - position));
            auto got = wanted;

            if (piece.sourceStart < 0)
                std::memcpy (dest + done, static_cast<const char*> (piece.bytes.getData()) + offset, static_cast<size_t> (wanted));
            else
                got = source->setPosition (piece.sourceStart + offset) ? std::max (0, source->read (dest + done, wanted)) : 0;

            done += got;
            position += got;

            if (got < wanted)
            {
                // Ends the stream: a decoder waiting for bytes that will not come would wait for ever.
                fellShort = true;
                position = total;
                break;
            }
        }

        return done;
    }

private:
    struct Piece
    {
        int64 start = 0;
        int64 length = 0;
        int64 sourceStart = -1; // -1: the bytes below
        juce::MemoryBlock bytes;
    };

    std::unique_ptr<juce::InputStream> source;
    std::vector<Piece> pieces;
    int64 total = 0;
    int64 position = 0;
    bool fellShort = false;
};

namespace
{
constexpr uint32 allOnes = 0xffffffff;

bool readAt (juce::InputStream& in, int64 position, void* dest, int numBytes)
{
    return in.setPosition (position) && in.read (dest, numBytes) == numBytes;
}

bool hasId (const void* bytes, const char* id)
{
    return std::memcmp (bytes, id, 4) == 0;
}

/** Where a file's audio lies, and what its header says of it. */
struct Layout
{
    juce::MemoryBlock formatChunk; // the body of "fmt " or "COMM", as far as the framework reads it
    int64 audioStart = 0;
    int64 audioBytes = 0;
    std::optional<uint64> claimedBytes; // the data chunk's size, unless left unset
    std::optional<uint64> claimedFrames; // AIFF's frame count in "COMM", unless left unset
};

/** True when the bytes from a position to the end are whole chunks with
    printable names. After a data chunk of size 0 this tells a chunk that is
    really empty from one whose size was never filled in, with audio after it. */
bool onlyChunksFollow (juce::InputStream& in, int64 position, bool bigEndian)
{
    const auto fileSize = in.getTotalLength();

    while (position + 8 <= fileSize)
    {
        unsigned char header[8];

        if (! readAt (in, position, header, 8))
            return false;

        if (! std::all_of (header, header + 4, [] (unsigned char c)
                           { return c >= 0x20 && c <= 0x7e; }))
            return false;

        const auto size = bigEndian ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4);
        position += 8 + static_cast<int64> (size) + (size & 1);
    }

    // Writers sometimes leave out the last chunk's pad byte.
    return position == fileSize || position == fileSize + 1;
}

/** A data size of all ones, or of 0 with more than chunks after it, is one
    that was never filled in: the audio runs to the end of the file. */
bool isUnset (uint64 size, juce::InputStream& in, int64 body, bool bigEndian)
{
    return size == allOnes || size == std::numeric_limits<uint64>::max() || (size == 0 && ! onlyChunksFollow (in, body, bigEndian));
}

/** Reads up to maxBytes of a chunk's body; fails below minBytes. */
bool readChunkBody (juce::InputStream& in, int64 body, uint64 size, int minBytes, int maxBytes, juce::MemoryBlock& dest)
{
    const auto length = static_cast<int> (std::min<uint64> ({ size, static_cast<uint64> (maxBytes), static_cast<uint64> (in.getTotalLength() - body) }));
    dest.setSize (static_cast<size_t> (length));

    if (length < minBytes || ! readAt (in, body, dest.getData(), length))
        dest.reset();

    return ! dest.isEmpty();
}

/** WAVE_FORMAT_EXTENSIBLE told as the plain format it carries (integer or
    floating-point samples, as the framework reads them). The renderer needs
    no speaker layout, and the framework's reading of one runs past its own
    channel types on a file with hundreds of channels. False for a format
    the framework cannot read. */
bool simplifyExtensibleFormat (juce::MemoryBlock& format)
{
    auto* bytes = static_cast<juce::uint8*> (format.getData());

    if (juce::ByteOrder::littleEndianShort (bytes) != 0xfffe)
        return true;

    if (format.getSize() < 40)
        return false;

    // The sub-format's GUID: its first field is the plain format; the rest
    // is the standard one's, or the ambisonic one's that the framework also reads.
    const auto* guid = bytes + 24;
    const juce::uint8 standard[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    const juce::uint8 ambisonic[] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };
    const auto plain = juce::ByteOrder::littleEndianInt (guid);

    if (! ((plain == 1 || plain == 3) && std::memcmp (guid + 4, standard, 12) == 0)
        && ! (plain == 1 && std::memcmp (guid + 4, ambisonic, 12) == 0))
        return false;

    bytes[0] = static_cast<juce::uint8> (plain);
    bytes[1] = 0;
    format.setSize (16);
    return true;
}

/** RIFF or RF64 WAV, from the first chunk after "WAVE" to the end of the file. */
std::optional<Layout> walkWav (juce::InputStream& in, bool isRf64)
{
    const auto fileSize = in.getTotalLength();
    Layout layout;
    uint64 ds64DataSize = 0;

    for (int64 position = 12; position + 8 <= fileSize;)
    {
        char header[8];

        if (! readAt (in, position, header, 8))
            break;

        auto size = static_cast<uint64> (juce::ByteOrder::littleEndianInt (header + 4));
        const auto body = position + 8;
        const auto available = fileSize - body;

        if (isRf64 && hasId (header, "ds64") && size >= 28)
        {
            char sizes[16];

            if (readAt (in, body, sizes, 16))
                ds64DataSize = juce::ByteOrder::littleEndianInt64 (sizes + 8);
        }
        else if (hasId (header, "fmt "))
        {
            // Up to the end of WAVE_FORMAT_EXTENSIBLE's fields: all the framework reads.
            readChunkBody (in, body, size, 16, 40, layout.formatChunk);
        }
        else if (hasId (header, "data"))
        {
            // In RF64 the 64-bit size in "ds64" counts unless it is 0, as for the framework.
            if (isRf64 && ds64DataSize > 0)
                size = ds64DataSize;

            const auto unset = isUnset (size, in, body, false);
            layout.audioStart = body;
            layout.audioBytes = unset ? available : static_cast<int64> (std::min (size, static_cast<uint64> (available)));
            layout.claimedBytes = unset ? std::nullopt : std::optional (size);

            if (unset || size >= static_cast<uint64> (available))
                break; // the audio runs to the end of the file
        }

        position = body + static_cast<int64> (size + (size & 1));
    }

    if (layout.formatChunk.isEmpty() || ! simplifyExtensibleFormat (layout.formatChunk))
        return std::nullopt;

    return layout;
}

/** AIFF or AIFC, from the first chunk after the form type to the end of the file. */
std::optional<Layout> walkAiff (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();
    Layout layout;

    for (int64 position = 12; position + 8 <= fileSize;)
    {
        char header[8];

        if (! readAt (in, position, header, 8))
            break;

        const auto size = static_cast<uint64> (juce::ByteOrder::bigEndianInt (header + 4));
        const auto body = position + 8;

        if (hasId (header, "COMM"))
        {
            // Up to AIFC's compression type: all the framework reads.
            layout.claimedFrames.reset();

            if (readChunkBody (in, body, size, 18, 22, layout.formatChunk))
            {
                // The framework reads the frame count as a signed number.
                const auto frames = juce::ByteOrder::bigEndianInt (static_cast<const char*> (layout.formatChunk.getData()) + 2);

                if (frames > 0 && frames <= 0x7fffffff)
                    layout.claimedFrames = frames;
            }
        }
        else if (hasId (header, "SSND"))
        {
            // The audio follows the offset and block size fields, and as many bytes again as the offset says.
            char fields[4];
            const auto offset = readAt (in, body, fields, 4) ? static_cast<int64> (juce::ByteOrder::bigEndianInt (fields)) : 0;
            const auto unset = isUnset (size, in, body, true);
            const auto end = unset ? fileSize : std::min (body + static_cast<int64> (size), fileSize);

            layout.audioStart = std::min (body + 8 + offset, fileSize);
            layout.audioBytes = std::max<int64> (0, end - layout.audioStart);
            layout.claimedBytes = unset ? std::nullopt : std::optional (static_cast<uint64> (std::max<int64> (0, static_cast<int64> (size) - 8 - offset)));

            if (unset || body + static_cast<int64> (size) >= fileSize)
                break; // the audio runs to the end of the file
        }

        // Chunks start on even positions, as the framework reads them.
        position = body + static_cast<int64> (size);
        position += position & 1;
    }

    if (layout.formatChunk.isEmpty())
        return std::nullopt;

    // AIFF's sizes have 32 bits.
    layout.audioBytes = std::min<int64> (layout.audioBytes, allOnes - 8);
    return layout;
}

/** An RF64 header (so that any length fits) with the format chunk as found
    (or its plain form), for audio of the given size right after it. */
juce::MemoryBlock makeWavHeader (const Layout& layout)
{
    const auto formatSize = static_cast<int64> (layout.formatChunk.getSize());
    const auto headerSize = 12 + 36 + 8 + formatSize + (formatSize & 1) + 8;

    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVE", 4);
    out.write ("ds64", 4);
    out.writeInt (28);
    out.writeInt64 (headerSize - 8 + layout.audioBytes);
    out.writeInt64 (layout.audioBytes);
    out.writeInt64 (0); // the sample count, which the framework does not read
    out.writeInt (0); // no table
    out.write ("fmt ", 4);
    out.writeInt (static_cast<int> (formatSize));
    out << layout.formatChunk;

    if ((formatSize & 1) != 0)
        out.writeByte (0);

    out.write ("data", 4);
    out.writeInt (-1); // the size is in "ds64"
    return out.getMemoryBlock();
}

/** An AIFF or AIFC header with the "COMM" chunk as found, for audio of the
    given size right after it. The frame count in "COMM" is what the file
    holds: the framework counts the audio from the size of "SSND", which it
    takes for the audio's alone. */
juce::MemoryBlock makeAiffHeader (const Layout& layout, const char* formType)
{
    auto comm = layout.formatChunk;
    auto* count = static_cast<juce::uint8*> (comm.getData()) + 2;

    // From channels and bits per sample, as the framework works it out: it
    // reads them as signed numbers, then takes them for unsigned ones.
    const auto channels = static_cast<uint32> (static_cast<juce::int16> (juce::ByteOrder::bigEndianShort (comm.getData())));
    const auto bits = static_cast<uint32> (static_cast<juce::int16> (juce::ByteOrder::bigEndianShort (count + 4)));
    const auto bytesPerFrame = static_cast<int> ((channels * bits) >> 3);
    const auto held = bytesPerFrame > 0 ? layout.audioBytes / bytesPerFrame : 0;
    const auto frames = static_cast<uint32> (std::min (static_cast<uint64> (held), layout.claimedFrames.value_or (0x7fffffff)));

    for (int i = 0; i < 4; ++i)
        count[i] = static_cast<juce::uint8> (frames >> (24 - 8 * i));

    const auto commSize = static_cast<int64> (comm.getSize());
    const auto headerSize = 12 + 8 + commSize + (commSize & 1) + 16;

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (static_cast<int> (std::min<int64> (headerSize - 8 + layout.audioBytes, 0x7fffffff)));
    out.write (formType, 4);
    out.write ("COMM", 4);
    out.writeIntBigEndian (static_cast<int> (commSize));
    out << comm;

    if ((commSize & 1) != 0)
        out.writeByte (0);

    out.write ("SSND", 4);
    out.writeIntBigEndian (static_cast<int> (static_cast<uint32> (8 + layout.audioBytes)));
    out.writeIntBigEndian (0); // offset
    out.writeIntBigEndian (0); // block size
    return out.getMemoryBlock();
}

/** The samples a FLAC stream's frames hold, counted by decoding them all;
    nothing when a stop was requested first. */
std::optional<int64> countFlacSamples (juce::InputStream& in, const std::atomic<bool>* stopRequested)
{
    struct Count
    {
        juce::InputStream& in;
        const std::atomic<bool>* stop;
        int64 samples = 0;
    } count { in, stopRequested, 0 };

    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        if (const auto* stop = static_cast<Count*> (client)->stop; stop != nullptr && stop->load())
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

        const auto got = static_cast<Count*> (client)->in.read (buffer, static_cast<int> (std::min<size_t> (*bytes, 1 << 20)));
        *bytes = static_cast<size_t> (std::max (got, 0));

        // Whatever the stream says of its end: a decoder given no bytes waits for ever.
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto seek = [] (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        return static_cast<Count*> (client)->in.setPosition (static_cast<int64> (offset)) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    };
    const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<FLAC__uint64> (static_cast<Count*> (client)->in.getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    };
    const auto length = [] (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* client)
    {
        *bytes = static_cast<FLAC__uint64> (static_cast<Count*> (client)->in.getTotalLength());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    };
    const auto eof = [] (const FLAC__StreamDecoder*, void* client) -> FLAC__bool
    { return static_cast<Count*> (client)->in.isExhausted(); };
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* client)
    {
        static_cast<Count*> (client)->samples += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);

    if (decoder == nullptr || ! in.setPosition (0)
        || FLAC__stream_decoder_init_stream (decoder.get(), read, seek, tell, length, eof, write, nullptr, error, &count) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return 0;

    // Damaged frames are skipped, as they are when the audio is read.
    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    in.setPosition (0);

    if (stopRequested != nullptr && stopRequested->load())
        return std::nullopt;

    return count.samples;
}

/** Where "fLaC" starts: after any ID3v2 tags, and within the first MiB after
    them, as the decoder looks for it. */
std::optional<int64> findFlacMarker (juce::InputStream& in)
{
    int64 position = 0;
    unsigned char tag[10];

    while (readAt (in, position, tag, 10) && std::memcmp (tag, "ID3", 3) == 0)
        position += 10 + ((tag[6] & 0x7f) << 21 | (tag[7] & 0x7f) << 14 | (tag[8] & 0x7f) << 7 | (tag[9] & 0x7f));

    juce::MemoryBlock start;

    if (! in.setPosition (position))
        return std::nullopt;

    in.readIntoMemoryBlock (start, 1 << 20);
    const auto* begin = static_cast<const char*> (start.getData());
    const auto* end = begin + start.getSize();
    const char marker[] = { 'f', 'L', 'a', 'C' };
    const auto* found = std::search (begin, end, marker, marker + 4);

    if (found == end)
        return std::nullopt;

    return position + (found - begin);
}
} // namespace

TrueLengthInput::TrueLengthInput (std::unique_ptr<juce::InputStream> source, const std::atomic<bool>* stopRequested)
{
    char magic[12];

    if (source == nullptr || ! readAt (*source, 0, magic, sizeof (magic)))
        return;

    const auto isWav = (hasId (magic, "RIFF") || hasId (magic, "RF64")) && hasId (magic + 8, "WAVE");
    const auto isAiff = hasId (magic, "FORM") && (hasId (magic + 8, "AIFF") || hasId (magic + 8, "AIFC"));

    if (! isWav && ! isAiff)
    {
        openFlac (std::move (source), stopRequested);
        return;
    }

    const auto layout = isWav ? walkWav (*source, hasId (magic, "RF64")) : walkAiff (*source);

    if (! layout.has_value())
        return;

    auto spliced = std::make_unique<SplicedStream> (std::move (source));
    spliced->appendBytes (isWav ? makeWavHeader (*layout) : makeAiffHeader (*layout, magic + 8));
    spliced->appendSource (layout->audioStart, layout->audioBytes);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    adopt (std::move (spliced), isWav ? static_cast<juce::AudioFormat&> (wav) : aiff);

    // The framework's readers decode only these depths and give any other as
    // silence; its WAV reader refuses those over 32 bits outright.
    const auto* format = static_cast<const juce::uint8*> (layout->formatChunk.getData());
    const auto bits = reader != nullptr ? reader->bitsPerSample : (isWav ? juce::ByteOrder::littleEndianShort (format + 14) : 0u);
    const auto isFloat = reader != nullptr ? reader->usesFloatingPointData : (isWav && juce::ByteOrder::littleEndianShort (format) == 3);
    const auto decodable = isFloat ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);

    if (! decodable && (reader != nullptr || (bits > 32 && bits <= 64)))
    {
        undecodableSamples = juce::String (bits) + "-bit " + (isFloat ? "floating-point" : "integer");
        reader.reset();
        stream = nullptr;
    }

    if (reader == nullptr)
        return;

    const auto bytesPerFrame = static_cast<uint64> ((reader->numChannels * reader->bitsPerSample) / 8); // as the framework works it out

    if (layout->claimedFrames.has_value())
        claimedLength = static_cast<int64> (*layout->claimedFrames);
    else if (layout->claimedBytes.has_value() && bytesPerFrame > 0)
        claimedLength = static_cast<int64> (std::min<uint64> (*layout->claimedBytes / bytesPerFrame, std::numeric_limits<int64>::max()));
}

TrueLengthInput::~TrueLengthInput() = default;

bool TrueLengthInput::hasFallenShort() const noexcept
{
    return stream != nullptr && stream->hasFallenShort();
}

void TrueLengthInput::adopt (std::unique_ptr<SplicedStream> spliced, juce::AudioFormat& format)
{
    // The reader owns the stream once it opens, and deletes it when it cannot.
    auto* raw = spliced.release();
    reader.reset (format.createReaderFor (raw, true));
    stream = reader != nullptr ? raw : nullptr;
}

void TrueLengthInput::openFlac (std::unique_ptr<juce::InputStream> source, const std::atomic<bool>* stopRequested)
{
    const auto marker = findFlacMarker (*source);

    // "fLaC", then the stream info block: type 0, 34 bytes long.
    unsigned char info[4 + 4 + 34];

    if (! marker.has_value() || ! readAt (*source, *marker, info, sizeof (info))
        || (info[4] & 0x7f) != 0 || (info[5] << 16 | info[6] << 8 | info[7]) != 34)
        return;

    // The 36-bit sample count, 0 when unknown, starts in the low half of this byte.
    const auto* count = info + 8 + 13;
    const auto total = static_cast<uint64> (count[0] & 0x0f) << 32 | juce::ByteOrder::bigEndianInt (count + 1);

    // Before the framework's reader starts on the same stream.
    const auto held = countFlacSamples (*source, stopRequested);

    if (! held.has_value())
        return;

    const auto fileSize = source->getTotalLength();
    auto spliced = std::make_unique<SplicedStream> (std::move (source));
    spliced->appendSource (0, fileSize);

    juce::FlacAudioFormat flac;
    adopt (std::move (spliced), flac);

    if (reader == nullptr)
        return;

    // The framework's reader takes its length from the stream info (the last
    // of them, in a damaged file that holds several) and reads no further.
    reader->lengthInSamples = *held;

    if (total > 0)
        claimedLength = static_cast<int64> (total);
}
