#include "RenderTestSupport.h"

#include <optional>

using namespace testsupport;

// Files whose headers do not match the audio they hold: from recorders that
// crashed or streamed (lengths never filled in) and from copies cut short.
// The renderer must render the audio that is there, no more and no less, and
// say so when the header disagrees.

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int channels = 2;
constexpr int bytesPerFrame = 4; // 16-bit stereo

/** A frame of the test signal: a sine on each channel, as 16-bit integers. */
juce::int16 signal (int channel, int frame)
{
    return static_cast<juce::int16> (std::lround (12000.0 * std::sin (0.0576 * frame + channel)));
}

/** Bytes in the order of RIFF (little-endian) or AIFF (big-endian). */
class Bytes
{
public:
    explicit Bytes (bool isBigEndian)
        : bigEndian (isBigEndian)
    {
    }

    Bytes& id (const char* fourCC)
    {
        out.write (fourCC, 4);
        return *this;
    }

    Bytes& u16 (int value)
    {
        bigEndian ? out.writeShortBigEndian (static_cast<short> (value)) : out.writeShort (static_cast<short> (value));
        return *this;
    }

    Bytes& u32 (juce::uint32 value)
    {
        bigEndian ? out.writeIntBigEndian (static_cast<int> (value)) : out.writeInt (static_cast<int> (value));
        return *this;
    }

    Bytes& u64 (juce::uint64 value)
    {
        out.writeInt64 (static_cast<juce::int64> (value)); // only RF64 has 64-bit sizes
        return *this;
    }

    Bytes& raw (const juce::MemoryBlock& block)
    {
        out << block;
        return *this;
    }

    /** Frames of the test signal, and as many bytes of one more as asked. */
    Bytes& frames (int first, int count, int partialBytes = 0)
    {
        Bytes frame (bigEndian);

        for (int i = first; i < first + count + (partialBytes > 0 ? 1 : 0); ++i)
            for (int c = 0; c < channels; ++c)
                frame.u16 (signal (c, i));

        const auto bytes = frame.get();
        out.write (bytes.getData(), static_cast<size_t> (count * bytesPerFrame + partialBytes));
        return *this;
    }

    /** A chunk with its true size, padded to an even length. */
    Bytes& chunk (const char* fourCC, const juce::MemoryBlock& body)
    {
        id (fourCC).u32 (static_cast<juce::uint32> (body.getSize())).raw (body);

        if (body.getSize() % 2 != 0)
            out.writeByte (0);

        return *this;
    }

    juce::MemoryBlock get() const { return out.getMemoryBlock(); }

private:
    bool bigEndian;
    juce::MemoryOutputStream out;
};

// The table below names only what each damaged file changes; gcc would ask
// for every other field too.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

/** What a damaged file looks like; whatever is not given is as it should be. */
struct Shape
{
    std::optional<juce::uint32> formSize; // RIFF or FORM
    std::optional<juce::uint32> dataSize; // "data", or "SSND" (which counts its 8 bytes of fields)
    std::optional<juce::uint32> frameCount; // AIFF's in "COMM"
    std::optional<juce::uint64> rf64DataSize; // makes an RF64 file with this size in "ds64"
    int frames = 4800; // whole frames present: 0.1 s
    int partialBytes = 0; // then bytes of a frame cut short
    juce::MemoryBlock before; // chunks before the audio's
    juce::MemoryBlock after; // what follows the audio
    bool extensible = false; // WAVE_FORMAT_EXTENSIBLE; for AIFF, AIFC with little-endian samples
};

juce::MemoryBlock wavFile (const Shape& shape)
{
    Bytes format (false);
    format.u16 (shape.extensible ? 0xfffe : 1).u16 (channels).u32 (48000).u32 (48000 * bytesPerFrame).u16 (bytesPerFrame).u16 (16);

    if (shape.extensible)
    {
        // 22 more bytes: valid bits, the channel mask and the PCM sub-format's GUID.
        format.u16 (22).u16 (16).u32 (3).u32 (1).u16 (0).u16 (0x10);
        const unsigned char rest[] = { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        format.raw (juce::MemoryBlock (rest, sizeof (rest)));
    }

    const auto audioSize = static_cast<juce::uint32> (shape.frames * bytesPerFrame + shape.partialBytes);
    Bytes body (false);
    body.id ("WAVE");

    if (shape.rf64DataSize.has_value())
    {
        Bytes ds64 (false);
        ds64.u64 (0).u64 (*shape.rf64DataSize).u64 (0).u32 (0);
        body.chunk ("ds64", ds64.get());
    }

    body.chunk ("fmt ", format.get()).raw (shape.before);
    body.id ("data").u32 (shape.rf64DataSize.has_value() ? 0xffffffff : shape.dataSize.value_or (audioSize)).frames (0, shape.frames, shape.partialBytes);
    body.raw (shape.after);

    const auto bytes = body.get();
    Bytes file (false);
    file.id (shape.rf64DataSize.has_value() ? "RF64" : "RIFF").u32 (shape.rf64DataSize.has_value() ? 0xffffffff : shape.formSize.value_or (static_cast<juce::uint32> (bytes.getSize()))).raw (bytes);
    return file.get();
}

/** An AIFF "SSND" chunk's body: offset, block size, then the frames. */
juce::MemoryBlock soundChunk (int first, int count, bool littleEndianSamples = false)
{
    Bytes sound (true);
    sound.u32 (0).u32 (0);
    Bytes samples (! littleEndianSamples);
    samples.frames (first, count);
    return sound.raw (samples.get()).get();
}

juce::MemoryBlock aiffFile (const Shape& shape)
{
    // 48 kHz as an 80-bit extended float.
    const unsigned char rate[] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    Bytes common (true);
    common.u16 (channels).u32 (shape.frameCount.value_or (static_cast<juce::uint32> (shape.frames))).u16 (16).raw (juce::MemoryBlock (rate, sizeof (rate)));

    if (shape.extensible)
        common.id ("sowt").u16 (0); // an empty name, padded

    const auto audioSize = static_cast<juce::uint32> (shape.frames * bytesPerFrame + shape.partialBytes);
    Bytes samples (! shape.extensible);
    samples.frames (0, shape.frames, shape.partialBytes);

    Bytes body (true);
    body.id (shape.extensible ? "AIFC" : "AIFF").chunk ("COMM", common.get()).raw (shape.before);
    body.id ("SSND").u32 (shape.dataSize.value_or (8 + audioSize)).u32 (0).u32 (0).raw (samples.get()).raw (shape.after);

    const auto bytes = body.get();
    Bytes file (true);
    file.id ("FORM").u32 (shape.formSize.value_or (static_cast<juce::uint32> (bytes.getSize()))).raw (bytes);
    return file.get();
}

/** The signal's first 4800 frames as FLAC, written by the framework. */
juce::MemoryBlock flacFile()
{
    juce::MemoryBlock flac;
    auto stream = std::make_unique<juce::MemoryOutputStream> (flac, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::FlacAudioFormat().createWriterFor (stream.get(), sampleRate, channels, 16, {}, 5));
    EXPECT_NE (writer, nullptr);

    if (writer == nullptr)
        return {};

    stream.release(); // the writer owns it now
    std::vector<int> samples[channels];

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 4800; ++i)
            samples[c].push_back (signal (c, i) * 65536); // left-justified, as writers take them

    const int* pointers[] = { samples[0].data(), samples[1].data(), nullptr };
    EXPECT_TRUE (writer->write (pointers, 4800));
    writer.reset(); // finishes the stream info and the file
    return flac;
}

/** Replaces the 36-bit sample count in a FLAC file's stream info. */
juce::MemoryBlock withFlacSampleCount (juce::MemoryBlock flac, juce::uint64 count)
{
    auto* bytes = static_cast<juce::uint8*> (flac.getData()) + 4 + 4 + 13;
    bytes[0] = static_cast<juce::uint8> ((bytes[0] & 0xf0) | (count >> 32));

    for (int i = 0; i < 4; ++i)
        bytes[1 + i] = static_cast<juce::uint8> (count >> (24 - 8 * i));

    return flac;
}

/** Where a FLAC file's first frame starts, after the metadata blocks. */
size_t flacFirstFrame (const juce::MemoryBlock& flac)
{
    const auto* bytes = static_cast<const juce::uint8*> (flac.getData());
    size_t position = 4;
    bool last = false;

    while (! last)
    {
        last = (bytes[position] & 0x80) != 0;
        position += 4 + static_cast<size_t> (bytes[position + 1] << 16 | bytes[position + 2] << 8 | bytes[position + 3]);
    }

    return position;
}

juce::MemoryBlock cut (const juce::MemoryBlock& file, size_t length)
{
    return juce::MemoryBlock (file.getData(), length);
}

struct LengthCase
{
    const char* name;
    std::function<juce::MemoryBlock()> file;
    const char* note; // what follows "note: ", or nullptr for none
    int firstFrame; // of the test signal, where the audio that comes out starts
    int numFrames; // and how much of it; 0: refused as holding no audio
};

juce::MemoryBlock chunk (const char* fourCC, const juce::MemoryBlock& body, bool bigEndian = false)
{
    return Bytes (bigEndian).chunk (fourCC, body).get();
}

juce::MemoryBlock text (const char* characters)
{
    return juce::MemoryBlock (characters, std::strlen (characters));
}

const char* const tooLongNote = "header says 3:06:24.810, file holds 0:00.100; rendering what it holds"; // 0x7ffffff0 bytes
const char* const noLengthNote = "header gives no length, file holds 0:00.100; rendering what it holds";
const char* const twiceAsLongNote = "header says 0:00.200, file holds 0:00.100; rendering what it holds";

const LengthCase lengthCases[] {
    { "WavIntact", []
      { return wavFile ({}); },
      nullptr,
      0,
      4800 },
    { "WavDataSizeTooLong", []
      { return wavFile ({ .dataSize = 0x7ffffff0 }); },
      tooLongNote,
      0,
      4800 },
    { "WavDataSizeZero", []
      { return wavFile ({ .dataSize = 0 }); },
      noLengthNote,
      0,
      4800 },
    { "WavDataSizeAllOnes", []
      { return wavFile ({ .dataSize = 0xffffffff }); },
      noLengthNote,
      0,
      4800 },
    { "WavRiffSizeTooSmall", []
      { return wavFile ({ .formSize = 4 }); },
      nullptr,
      0,
      4800 },
    { "WavRiffSizeAllOnes", []
      { return wavFile ({ .formSize = 0xffffffff }); },
      nullptr,
      0,
      4800 },
    { "WavCutInsideAFrame", []
      { return wavFile ({ .dataSize = 9600 * bytesPerFrame, .partialBytes = 3 }); },
      twiceAsLongNote,
      0,
      4800 },
    { "WavOddBytesAfterTheAudio", []
      { return wavFile ({ .after = text ("\x01\x02\x03\x04\x05") }); },
      nullptr,
      0,
      4800 },
    { "WavOddSizedChunkBeforeTheAudio", []
      { return wavFile ({ .before = chunk ("LIST", text ("INFOx")) }); },
      nullptr,
      0,
      4800 },
    { "WavSecondDataChunk", []
      { return wavFile ({ .after = chunk ("data", Bytes (false).frames (10000, 2400).get()) }); },
      nullptr,
      10000,
      2400 },
    { "WavExtensibleDataSizeTooLong", []
      { return wavFile ({ .dataSize = 0x7ffffff0, .extensible = true }); },
      tooLongNote,
      0,
      4800 },
    { "Rf64DataSizeTooLong", []
      { return wavFile ({ .rf64DataSize = 0x100000000 }); },
      "header says 6:12:49.621, file holds 0:00.100; rendering what it holds",
      0,
      4800 },
    { "Rf64DataSizeUnset", []
      { return wavFile ({ .rf64DataSize = 0 }); },
      noLengthNote,
      0,
      4800 },
    { "WavEmptyDataChunkThenList", []
      { return wavFile ({ .dataSize = 0, .frames = 0, .after = chunk ("LIST", text ("INFO")) }); },
      nullptr,
      0,
      0 },
    { "WavNoWholeFrame", []
      { return wavFile ({ .dataSize = 4800 * bytesPerFrame, .frames = 0, .partialBytes = 3 }); },
      nullptr,
      0,
      0 },

    { "AiffIntact", []
      { return aiffFile ({}); },
      nullptr,
      0,
      4800 },
    { "AiffLengthsTooLong", []
      { return aiffFile ({ .dataSize = 8 + 0x7ffffff0, .frameCount = 0x7ffffff0 / bytesPerFrame }); },
      tooLongNote,
      0,
      4800 },
    { "AiffLengthsZero", []
      { return aiffFile ({ .dataSize = 0, .frameCount = 0 }); },
      noLengthNote,
      0,
      4800 },
    { "AiffLengthsAllOnes", []
      { return aiffFile ({ .dataSize = 0xffffffff, .frameCount = 0xffffffff }); },
      noLengthNote,
      0,
      4800 },
    { "AiffFormSizeTooSmall", []
      { return aiffFile ({ .formSize = 4 }); },
      nullptr,
      0,
      4800 },
    { "AiffCutInsideAFrame", []
      { return aiffFile ({ .dataSize = 8 + 9600 * bytesPerFrame, .frameCount = 9600, .partialBytes = 3 }); },
      twiceAsLongNote,
      0,
      4800 },
    { "AiffOddBytesAfterTheAudio", []
      { return aiffFile ({ .after = text ("\x01\x02\x03\x04\x05") }); },
      nullptr,
      0,
      4800 },
    { "AiffOddSizedChunkBeforeTheAudio", []
      { return aiffFile ({ .before = Bytes (true).chunk ("NAME", text ("take")).chunk ("ANNO", text ("odd")).get() }); },
      nullptr,
      0,
      4800 },
    // The frame count in "COMM" still bounds the second "SSND", as the framework reads it.
    { "AiffSecondSoundChunk", []
      { return aiffFile ({ .after = chunk ("SSND", soundChunk (10000, 2400), true) }); },
      "header says 0:00.100, file holds 0:00.050; rendering what it holds",
      10000,
      2400 },
    { "AifcLittleEndianLengthsTooLong", []
      { return aiffFile ({ .dataSize = 8 + 0x7ffffff0, .frameCount = 0x7ffffff0 / bytesPerFrame, .extensible = true }); },
      tooLongNote,
      0,
      4800 },
    { "AiffNoWholeFrame", []
      { return aiffFile ({ .frameCount = 4800, .frames = 0, .partialBytes = 3 }); },
      nullptr,
      0,
      0 },

    { "FlacIntact", []
      { return flacFile(); },
      nullptr,
      0,
      4800 },
    { "FlacCountTooLarge", []
      { return withFlacSampleCount (flacFile(), 9600); },
      twiceAsLongNote,
      0,
      4800 },
    { "FlacCountTooSmall", []
      { return withFlacSampleCount (flacFile(), 2400); },
      "header says 0:00.050, file holds 0:00.100; rendering what it holds",
      0,
      4800 },
    { "FlacCountUnset", []
      { return withFlacSampleCount (flacFile(), 0); },
      noLengthNote,
      0,
      4800 },
    // The framework's writer puts 4096 frames in the first FLAC frame.
    { "FlacCutInsideTheLastFrame", []
      { const auto flac = flacFile(); return cut (flac, flac.getSize() - 16); },
      "header says 0:00.100, file holds 0:00.085; rendering what it holds",
      0,
      4096 },
    { "FlacCutInsideTheFirstFrame", []
      { const auto flac = flacFile(); return cut (flac, flacFirstFrame (flac) + 20); },
      nullptr,
      0,
      0 },
};

void PrintTo (const LengthCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class RenderInputLength : public ::testing::TestWithParam<LengthCase>
{
};
} // namespace

TEST_P (RenderInputLength, RendersTheAudioThereIsAndSaysWhenTheHeaderDisagrees)
{
    const auto& testCase = GetParam();
    ScratchFolder folder;
    const auto input = folder.file ("take");
    const auto output = folder.file ("out.wav");
    const auto bytes = testCase.file();
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));

    // Half dry, so that every sample shows the input: the wet signal starts
    // only after the shifter's delay, longer than some of these files.
    const auto result = runRenderer ({ input.getFullPathName(), output.getFullPathName(), "--bend", "0.5", "--mix", "50", "--float", "--no-tail" });

    if (testCase.numFrames == 0)
    {
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_EQ (result.output, "zelbrin-render: \"" + input.getFullPathName() + "\" holds no audio\n");
        EXPECT_FALSE (output.exists());
        return;
    }

    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (result.output, testCase.note != nullptr ? "zelbrin-render: note: " + juce::String (testCase.note) + "\n" : juce::String());

    // The same frames from an intact file, through the framework's reader
    // and the processor driven by hand.
    const auto reference = folder.file ("reference.wav");
    const auto intact = wavFile ({ .frames = testCase.firstFrame + testCase.numFrames });
    ASSERT_TRUE (reference.replaceWithData (intact.getData(), intact.getSize()));
    const auto all = readAudio (reference).samples;
    juce::AudioBuffer<float> present (channels, testCase.numFrames);

    for (int c = 0; c < channels; ++c)
        present.copyFrom (c, 0, all, c, testCase.firstFrame, testCase.numFrames);

    ZelbrinAudioProcessor processor;
    setParameter (processor.apvts, "bend", 0.5f);
    setParameter (processor.apvts, "mix", 50.0f);
    const auto expected = processAsAHost (processor, present, testCase.numFrames, sampleRate, 512);

    const auto rendered = readAudio (output);
    ASSERT_TRUE (rendered.isFloat);
    expectSameSamples (rendered.samples, expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, RenderInputLength, ::testing::ValuesIn (lengthCases), [] (const auto& row)
                          { return std::string (row.param.name); });
