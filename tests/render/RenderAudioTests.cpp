#include "RenderTestSupport.h"

#include <chrono>
#include <cstdio>

using namespace testsupport;

namespace
{
constexpr double sampleRate = 48000.0;

struct ShiftCase
{
    const char* bend;
    const char* range;
    double ratio;
};

class RenderPitch : public ::testing::TestWithParam<ShiftCase>
{
};
} // namespace

// The two-tap shifter's output is a comb of lines at input + k × grain rate,
// so the strongest line lies within one grain rate of ratio × input.
TEST_P (RenderPitch, SineComesOutShiftedByBendTimesRange)
{
    const auto& testCase = GetParam();
    ScratchFolder folder;
    writeSine (folder.file ("a440.wav"), sampleRate, 1, 24, 2.0, 440.0);

    const auto result = runRenderer ({ folder.file ("a440.wav").getFullPathName(),
                                       folder.file ("out.wav").getFullPathName(),
                                       "--bend",
                                       testCase.bend,
                                       "--range",
                                       testCase.range });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto rendered = readAudio (folder.file ("out.wav"));
    ASSERT_EQ (rendered.samples.getNumSamples(), 96000 + 4800);

    // One second, well after the delay line has filled.
    const auto expected = 440.0 * testCase.ratio;
    const auto measured = strongestFrequency (rendered.samples.getReadPointer (0, 24000), 48000, sampleRate, 150.0, 1800.0);
    EXPECT_NEAR (measured, expected, grainRate (testCase.ratio, sampleRate));
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          RenderPitch,
                          ::testing::Values (ShiftCase { "1", "12", 2.0 },
                                             ShiftCase { "-1", "12", 0.5 },
                                             ShiftCase { "0.5", "14", 1.4983070768766815 }), // 7 semitones
                          [] (const auto& row)
                          { return juce::String (row.param.bend).replace ("-", "minus").replace (".", "_").toStdString() + "_range" + row.param.range; });

// The wheel goes from centre to top at one second (tick 720 under a tempo map
// that is not the default 120 bpm throughout): the octave must start there.
TEST (RenderMidi, WheelMoveAtOneSecondChangesThePitchAtOneSecond)
{
    ScratchFolder folder;
    writeSine (folder.file ("a440.wav"), sampleRate, 1, 32, 2.0, 440.0);
    writeMidi (folder.file ("bend.mid"), { {}, { { 0, 7, 8192 }, { 720, 7, 16383 } } });
    ASSERT_DOUBLE_EQ (secondsOfTick (720), 1.0);

    constexpr int blockSize = 512;
    const auto result = runRenderer ({ folder.file ("a440.wav").getFullPathName(),
                                       folder.file ("out.wav").getFullPathName(),
                                       "--midi",
                                       folder.file ("bend.mid").getFullPathName(),
                                       "--range",
                                       "12",
                                       "--smooth",
                                       "0",
                                       "--block",
                                       juce::String (blockSize) });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto rendered = readAudio (folder.file ("out.wav"));
    const auto* samples = rendered.samples.getReadPointer (0);

    // Short windows, hopped finely: which of 440 and 880 Hz rules each one.
    constexpr int window = 480, hop = 16;
    const auto octaveRules = [&] (int start)
    { return powerAt (samples + start, window, 880.0, sampleRate) > powerAt (samples + start, window, 440.0, sampleRate); };

    int firstOctaveWindow = -1;

    for (int start = 12000; start + window < 96000; start += hop)
    {
        if (octaveRules (start))
        {
            firstOctaveWindow = start;
            break;
        }
    }

    ASSERT_GE (firstOctaveWindow, 0) << "the pitch never changed";

    // The move lies in the block holding 1.0 s; the window that first shows it
    // overlaps that block.
    const auto changeBlockStart = (48000 / blockSize) * blockSize;
    EXPECT_GT (firstOctaveWindow + window, changeBlockStart);
    EXPECT_LE (firstOctaveWindow, changeBlockStart + blockSize);

    // And the octave holds afterwards.
    for (int start = 50000; start + window < 96000; start += 4000)
        EXPECT_TRUE (octaveRules (start)) << "at sample " << start;
}

//==============================================================================
namespace
{
struct ExactCase
{
    int channels;
    int blockSize;
    bool tail;

    /** Where pitch tracking is switched on, if anywhere. */
    enum class Tracking
    {
        off,
        byOption, // --track-pitch
        byState // saved with it on
    } tracking = Tracking::off;
};

class RenderExact : public ::testing::TestWithParam<ExactCase>
{
};

std::string exactCaseName (const ::testing::TestParamInfo<ExactCase>& info)
{
    const char* tracking[] = { "", "_trackPitch", "_trackPitchFromState" };
    return std::to_string (info.param.channels) + "ch_block" + std::to_string (info.param.blockSize) + (info.param.tail ? "" : "_notail")
           + tracking[static_cast<int> (info.param.tracking)];
}

} // namespace

// What the renderer writes is exactly what processBlock gives when a host
// drives the processor on the same blocks with the same MIDI: same state,
// same parameters (given off-grid and out of range on the command line, so
// the parameters' own snapping and clamping decide), same wheel moves, and
// pitch tracking on when the command line or the state says so.
TEST_P (RenderExact, EqualsProcessBlockBitForBit)
{
    const auto& testCase = GetParam();
    ScratchFolder folder;

    const auto inputLength = 72000;
    juce::Random random (7);
    writeAudio (folder.file ("in.wav"), sampleRate, testCase.channels, 32, inputLength, [&] (int c, juce::int64 i)
                {
                    const auto t = static_cast<double> (i) / sampleRate;
                    return 0.4f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * (c == 0 ? 220.0 : 330.0) * t))
                         + 0.05f * (random.nextFloat() - 0.5f); });

    // Wheel moves on several channels and tracks, off block boundaries.
    const std::vector<std::vector<WheelMove>> tracks {
        { { 100, 1, 12000 }, { 700, 3, 2000 } },
        { { 333, 16, 16383 }, { 333, 2, 9000 }, { 1000, 5, 0 } },
    };
    writeMidi (folder.file ("wheel.mid"), tracks);

    // Saved state: Range 7 and Mix 80, Smoothing 30.
    {
        ZelbrinAudioProcessor saver;
        setParameter (saver.apvts, "range", 7.0f);
        setParameter (saver.apvts, "mix", 80.0f);
        setParameter (saver.apvts, "smooth", 30.0f);
        saver.setTrackPitch (testCase.tracking == ExactCase::Tracking::byState);
        juce::MemoryBlock blob;
        saver.getStateInformation (blob);
        ASSERT_TRUE (folder.file ("take.state").replaceWithData (blob.getData(), blob.getSize()));
    }

    juce::StringArray arguments { folder.file ("in.wav").getFullPathName(),
                                  folder.file ("out.wav").getFullPathName(),
                                  "--state",
                                  folder.file ("take.state").getFullPathName(),
                                  "--midi",
                                  folder.file ("wheel.mid").getFullPathName(),
                                  "--fine",
                                  "250", // clamps to 100
                                  "--mix=66.66", // snaps to 66.7
                                  "--block",
                                  juce::String (testCase.blockSize) };

    if (! testCase.tail)
        arguments.add ("--no-tail");

    if (testCase.tracking == ExactCase::Tracking::byOption)
        arguments.add ("--track-pitch");

    const auto result = runRenderer (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("--fine 250 is outside -100 to 100; using 100.0")) << result.output;

    const auto rendered = readAudio (folder.file ("out.wav"));
    ASSERT_TRUE (rendered.isFloat);

    // The same run, by hand.
    ZelbrinAudioProcessor processor;
    setParameter (processor.apvts, "range", 7.0f);
    setParameter (processor.apvts, "smooth", 30.0f);
    setParameter (processor.apvts, "fine", 100.0f);
    setParameter (processor.apvts, "mix", 66.7f);
    processor.setTrackPitch (testCase.tracking != ExactCase::Tracking::off);

    std::vector<TimedMessage> events;

    for (const auto& track : tracks)
        for (const auto& move : track)
            events.push_back ({ static_cast<int> (secondsOfTick (move.tick) * sampleRate), juce::MidiMessage::pitchWheel (move.channel, move.value) });

    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b)
                      { return a.sample < b.sample; });

    const auto totalLength = inputLength + (testCase.tail ? 4800 : 0);
    const auto expected = processAsAHost (processor, readAudio (folder.file ("in.wav")).samples, totalLength, sampleRate, testCase.blockSize, events);
    expectSameSamples (rendered.samples, expected);
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          RenderExact,
                          ::testing::Values (ExactCase { 2, 300, true }, ExactCase { 1, 512, true }, ExactCase { 2, 1, false }, ExactCase { 2, 4096, true },
                                             ExactCase { 2, 512, true, ExactCase::Tracking::byOption }, ExactCase { 1, 128, false, ExactCase::Tracking::byState }),
                          exactCaseName);

//==============================================================================
namespace
{
// Running status: after the first move, each move is its delta time and two
// data bytes. Both floods of moves end at the top.
const std::vector<juce::uint8> moveToTheTop { 0x00, 0xe0, 0x7f, 0x7f };
const std::vector<juce::uint8> moveToTheBottom { 0x00, 0xe0, 0x00, 0x00 };
const std::vector<juce::uint8> downAndUpAtOnce { 0x00, 0x00, 0x00, 0x00, 0x7f, 0x7f };
const std::vector<juce::uint8> upOneTickLater { 0x01, 0x7f, 0x7f };

// A tempo change to 120 bpm (500 000 µs a quarter), a tick after the last.
const std::vector<juce::uint8> tempoOneTickLater { 0x01, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 };

constexpr juce::int64 megabyte = 1 << 20;

struct FloodCase
{
    const char* name;
    std::vector<juce::uint8> start;
    std::vector<juce::uint8> repeated;
    juce::int64 repeats;
    // Far above what a reader linear in the file takes (a fraction of a
    // second; a few under the sanitizers), far below what one that is not
    // took: 35 to 69 s for the tempo changes, more than 300 s for 10 MB of
    // moves on one tick.
    double secondsAllowed;
};

const FloodCase floodCases[] {
    { "HundredThousandTempoChangesOneTickApart", moveToTheTop, tempoOneTickLater, 100000, 20.0 },
    { "FortyThousandMovesOnOneTick", moveToTheBottom, downAndUpAtOnce, 20000, 20.0 },
    { "TenMegabytesOfMovesOnOneTick", moveToTheBottom, downAndUpAtOnce, 10 * megabyte / 6, 30.0 },
    { "TenMegabytesOfMovesOneTickApart", moveToTheTop, upOneTickLater, 10 * megabyte / 3, 30.0 },
};

// What a MIDI file may add to the memory the render takes without one
// (about 10 MB as shipped): a reader that kept the events of 10 MB of moves
// took more than half a gigabyte, of 100 MB 5.65 GB.
constexpr long largestAddedMemoryKilobytes = 64 * 1024;

struct Run
{
    int exitCode = -1;
    double seconds = 0.0;
    long peakMemoryKilobytes = 0;
    juce::String output;
};

Run renderWithOptions (const ScratchFolder& folder, const std::vector<std::string>& options)
{
    std::vector<std::string> command { ZELBRIN_RENDER_PATH, folder.path ("a440.wav"), folder.path ("out.wav"), "--range", "12", "--smooth", "0" };
    command.insert (command.end(), options.begin(), options.end());

    const auto started = std::chrono::steady_clock::now();
    Subprocess render (command);
    const auto exitCode = render.waitForExit (120.0);
    return { exitCode, std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(), render.getPeakMemoryKilobytes(), render.output() };
}

class RenderMidiFlood : public ::testing::TestWithParam<FloodCase>
{
};
} // namespace

// Files made to strain a reader (tempo changes on every tick, millions of
// wheel moves) are read in seconds and in the memory of a short one, and
// the last move of each block is the one heard: here the top, an octave up.
TEST_P (RenderMidiFlood, ReadInSecondsAndLittleMemoryAndTheLastMoveCounts)
{
    const auto& testCase = GetParam();
    ScratchFolder folder;
    writeSine (folder.file ("a440.wav"), sampleRate, 1, 16, 1.0, 440.0);
    writeMidiFlood (folder.file ("flood.mid"), testCase.start, testCase.repeated, testCase.repeats);

    const auto withoutMidi = renderWithOptions (folder, {});
    const auto flooded = renderWithOptions (folder, { "--midi", folder.path ("flood.mid") });

    ASSERT_EQ (withoutMidi.exitCode, 0) << withoutMidi.output;
    ASSERT_EQ (flooded.exitCode, 0) << flooded.output;
    EXPECT_TRUE (flooded.output.isEmpty()) << flooded.output;

    std::printf ("%s (%.1f MB): %.2f s, peak memory %.1f MB (%.1f MB without it)\n",
                 testCase.name,
                 static_cast<double> (folder.file ("flood.mid").getSize()) / 1.0e6,
                 flooded.seconds,
                 static_cast<double> (flooded.peakMemoryKilobytes) / 1024.0,
                 static_cast<double> (withoutMidi.peakMemoryKilobytes) / 1024.0);
    EXPECT_LT (flooded.seconds, testCase.secondsAllowed);
    EXPECT_LT (flooded.peakMemoryKilobytes, withoutMidi.peakMemoryKilobytes + largestAddedMemoryKilobytes);

    const auto rendered = readAudio (folder.file ("out.wav"));
    ASSERT_EQ (rendered.samples.getNumSamples(), 48000 + 4800);
    const auto measured = strongestFrequency (rendered.samples.getReadPointer (0, 12000), 24000, sampleRate, 150.0, 1800.0);
    EXPECT_NEAR (measured, 880.0, grainRate (2.0, sampleRate));
}

INSTANTIATE_TEST_SUITE_P (Cases, RenderMidiFlood, ::testing::ValuesIn (floodCases), [] (const auto& row)
                          { return std::string (row.param.name); });
