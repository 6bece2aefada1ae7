// libFuzzer target: any bytes as the input file of zelbrin-render, opened and
// read as the renderer reads it. Besides the sanitizers' own checks: the
// length is never more than the bytes can hold, whatever a header claims;
// reading it all ends; integer samples come out within -1 to 1 (a float file
// may hold anything, infinities included: the processor copes with those),
// and past the end comes silence.

#include "FuzzEntryPoints.h"
#include "TrueLengthInput.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what, juce::int64 value)
{
    std::fprintf (stderr, "audio input invariant broken: %s (%lld)\n", what, static_cast<long long> (value));
    std::abort();
}

// Enough to reach every reader's later blocks, few enough to keep the fuzzer fast.
constexpr juce::int64 mostFramesRead = 1 << 18;

// A FLAC frame of a few bytes (its header, one constant sample per channel,
// its checksum) can stand for up to 65535 samples.
constexpr juce::int64 mostFlacFramesPerByte = 65535 / 8;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    TrueLengthInput input (std::make_unique<juce::MemoryInputStream> (data, size, false));
    auto* reader = input.getReader();

    if (reader == nullptr)
        return 0;

    const auto length = reader->lengthInSamples;
    const auto bytes = static_cast<juce::int64> (size);
    const auto isFlac = reader->getFormatName() == juce::FlacAudioFormat().getFormatName();
    // As the framework's readers work it out (a header can give 4294965501
    // channels, or 18-bit samples in 2 bytes).
    const auto bytesPerFrame = static_cast<juce::int64> ((reader->numChannels * reader->bitsPerSample) / 8);

    if (length < 0)
        fail ("negative length", length);

    if (! isFlac && bytesPerFrame > 0 && length > bytes / bytesPerFrame)
        fail ("longer than the bytes hold", length);

    if (isFlac && length > bytes * mostFlacFramesPerByte)
        fail ("more FLAC samples than the frames can hold", length);

    if (auto claimed = input.getClaimedLength(); claimed.has_value() && *claimed < 0)
        fail ("negative claimed length", *claimed);

    // What the renderer goes on to read; it refuses the rest first.
    if (reader->numChannels < 1 || reader->numChannels > 2 || ! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 1536000.0))
        return 0;

    constexpr int blockSize = 512;
    const auto channels = static_cast<int> (reader->numChannels);
    juce::AudioBuffer<float> block (channels, blockSize);
    const auto end = std::min (length, mostFramesRead);

    // The audio, then a block of what the renderer takes for its tail.
    for (juce::int64 position = 0; position < end + blockSize; position += blockSize)
    {
        const auto tail = position >= end;
        const auto start = tail ? length : position;
        const auto n = static_cast<int> (tail ? blockSize : std::min<juce::int64> (blockSize, end - position));
        block.clear();

        if (! reader->read (block.getArrayOfWritePointers(), channels, start, n))
            fail ("read failed", start);

        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto sample = block.getSample (c, i);

                if (tail && sample != 0.0f)
                    fail ("sound past the end", start + i);

                if (! reader->usesFloatingPointData && ! (std::abs (sample) <= 1.0f))
                    fail ("integer sample out of range", start + i);
            }
        }
    }

    if (input.hasFallenShort())
        fail ("read less than was measured", bytes);

    return 0;
}
