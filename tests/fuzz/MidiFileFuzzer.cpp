// libFuzzer target: any bytes as the --midi file of zelbrin-render, read as
// the renderer reads it and played out over a minute of blocks. Besides the
// sanitizers' own checks: only pitch-wheel moves come out, each inside the
// block that asked for it, at most one a block, and never more than the file
// held; the file, read from memory, never falls short.

#include "FuzzEntryPoints.h"
#include "PitchWheelTrack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "MIDI file invariant broken: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 4096;

    PitchWheelTrack track;

    if (track.read (std::make_unique<juce::MemoryInputStream> (data, size, false), sampleRate, "input").failed())
        return 0;

    juce::MidiBuffer buffer;
    buffer.ensureSize (256);
    size_t delivered = 0;

    for (juce::int64 start = 0; start < 60 * static_cast<juce::int64> (sampleRate); start += blockSize)
    {
        track.fillBlock (start, blockSize, buffer);

        if (buffer.getNumEvents() > 1)
            fail ("more than one move in a block");

        for (const auto metadata : buffer)
        {
            if (metadata.samplePosition < 0 || metadata.samplePosition >= blockSize)
                fail ("event outside its block");

            if (! metadata.getMessage().isPitchWheel())
                fail ("an event that is not a pitch-wheel move");

            ++delivered;
        }
    }

    if (static_cast<juce::int64> (delivered) > track.getNumEvents())
        fail ("more events delivered than read");

    if (track.hasFallenShort())
        fail ("read less than was measured");

    return 0;
}
