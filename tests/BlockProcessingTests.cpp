#include "support/PlainBlockProcessor.h"
#include "support/Processing.h"
#include "support/Signals.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace testsupport;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct PreparedProcessor : public ::testing::Test
{
    PreparedProcessor() { prepare (processor, rate, blockSize); }

    /** One block of silence in stereo, carrying the given MIDI. */
    void processSilence (int numSamples, juce::MidiBuffer midi = {}, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        buffer.clear();
        processor.processBlock (buffer, midi);
    }

    float bend() { return parameterValue (processor.apvts, "bend"); }

    ZelbrinAudioProcessor processor;
};

juce::MidiBuffer midiOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& message : messages)
        midi.addEvent (message, position++);
    return midi;
}
} // namespace

TEST_F (PreparedProcessor, AtRestTheOutputIsTheInputDelayedByTheShifter)
{
    std::vector<float> impulse (4096, 0.0f);
    impulse[10] = 1.0f;
    const auto out = render (processor, impulse, blockSize);

    EXPECT_EQ (processor.currentShiftSemitones.load(), 0.0f);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], i == 10 + static_cast<size_t> (PitchShifter::restingDelayFor (rate)) ? 1.0f : 0.0f) << "at " << i;
}

TEST_F (PreparedProcessor, ResetForgetsWhatWasHeardButKeepsBend)
{
    // A host's transport jump: nothing heard before it comes out after it,
    // and the grain starts again as after prepareToPlay.
    setParameter (processor.apvts, "bend", 0.5f);
    render (processor, sine (440.0, rate, 20000), blockSize);
    setParameter (processor.apvts, "bend", 0.0f);
    processSilence (blockSize); // the 8 ms glide back to 0 ends in this block

    processor.reset();

    std::vector<float> impulse (4096, 0.0f);
    impulse[10] = 1.0f;
    const auto out = render (processor, impulse, blockSize);
    const auto delay = static_cast<size_t> (PitchShifter::restingDelayFor (rate));

    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], i == 10 + delay ? 1.0f : 0.0f) << "at " << i;

    // Bend is a setting, not history: it holds through a reset, no glide from 0.
    setParameter (processor.apvts, "range", 12.0f);
    setParameter (processor.apvts, "bend", 0.5f);
    processSilence (blockSize);
    processor.reset();
    processSilence (1);
    EXPECT_EQ (processor.currentShiftSemitones.load(), 6.0f);
}

TEST (BlockProcessing, PitchIsMovedByBendTimesRangePlusFine)
{
    // A two-tap delay-line shifter turns a sine into a comb of lines at
    // input + k × grain rate, so the strongest line lies within one grain
    // rate of ratio × input, not exactly on it.
    struct Row
    {
        float bend, range, fine;
        double input;
        double expectedSemitones;
    };

    const Row rows[] = {
        { 1.0f, 12.0f, 0.0f, 440.0, 12.0 },
        { -1.0f, 24.0f, -100.0f, 440.0, -25.0 },
        { 0.5f, 12.0f, 50.0f, 330.0, 6.5 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expectedSemitones);
        ZelbrinAudioProcessor processor;
        setParameter (processor.apvts, "bend", row.bend);
        setParameter (processor.apvts, "range", row.range);
        setParameter (processor.apvts, "fine", row.fine);
        prepare (processor, rate, blockSize);

        const auto out = render (processor, sine (row.input, rate, 72000), blockSize);
        EXPECT_FLOAT_EQ (processor.currentShiftSemitones.load(), (float) row.expectedSemitones);

        const auto ratio = std::pow (2.0, row.expectedSemitones / 12.0);
        const auto target = ratio * row.input;
        const auto strongest = strongestFrequency (out.data() + 24000, 48000, rate, target * 0.5, target * 2.0);
        ::testing::Test::RecordProperty ("strongest_hz_at_" + std::to_string ((int) row.expectedSemitones) + "_st", std::to_string (strongest));
        EXPECT_LE (std::abs (strongest - target), grainRate (ratio, rate)) << "strongest line at " << strongest << " Hz";
    }
}

TEST (BlockProcessing, AnInputOnTheGrainGridComesOutOnTheGrid)
{
    // 20 grain rates of an octave up (48 000 × 20 / 2160 Hz): the input and
    // all its comb lines fall on multiples of the grain rate (22.2 Hz), so
    // the octave line itself, 888.9 Hz, is where the energy is.
    ZelbrinAudioProcessor processor;
    setParameter (processor.apvts, "bend", 1.0f);
    setParameter (processor.apvts, "range", 12.0f);
    prepare (processor, rate, blockSize);

    const auto grainRateOfAnOctave = grainRate (2.0, rate);
    const auto input = 20.0 * grainRateOfAnOctave;
    const auto out = render (processor, sine (input, rate, 72000), blockSize);

    const auto strongest = strongestFrequency (out.data() + 24000, 48000, rate, input, input * 3.0);
    const auto onGrid = std::round (strongest / grainRateOfAnOctave) * grainRateOfAnOctave;

    EXPECT_NEAR (strongest, onGrid, 0.1);
    EXPECT_LE (std::abs (strongest - 2.0 * input), grainRateOfAnOctave);
}

TEST (BlockProcessing, MixZeroIsBitIdenticalAndMixHundredIsTheWetSignal)
{
    juce::Random random (7);
    std::vector<float> noise (20000);
    for (auto& x : noise)
        x = random.nextFloat() * 2.0f - 1.0f;

    ZelbrinAudioProcessor dryOnly;
    setParameter (dryOnly.apvts, "mix", 0.0f);
    setParameter (dryOnly.apvts, "bend", 0.37f);
    prepare (dryOnly, rate, blockSize);
    const auto dry = render (dryOnly, noise, blockSize);
    EXPECT_EQ (std::memcmp (dry.data(), noise.data(), noise.size() * sizeof (float)), 0);

    ZelbrinAudioProcessor wetOnly;
    setParameter (wetOnly.apvts, "bend", 0.37f);
    setParameter (wetOnly.apvts, "smooth", 0.0f);
    prepare (wetOnly, rate, blockSize);
    const auto wet = render (wetOnly, noise, blockSize);

    // The same as the shifter's per-sample taps, within what the block
    // engine's vector cosine may differ from the library's (OptimisedPath).
    PitchShifter shifter;
    shifter.prepare (rate, blockSize);
    const auto ratio = pitchRatio (0.37f * 2.0f);
    for (size_t i = 0; i < noise.size(); ++i)
    {
        shifter.advancePhase (ratio);
        const auto expected = shifter.processSample (0, noise[i]);
        shifter.processSample (1, noise[i]);
        shifter.advanceWrite();
        ASSERT_NEAR (wet[i], expected, 2.0e-6f) << "at " << i;
    }
}

TEST (BlockProcessing, BendGlidesWithinEachBlock)
{
    // The readout holds the shift of the block's last sample, so blocks of
    // different lengths from a fresh start trace the ramp (Range 2: 2 st at Bend 1).
    struct Row
    {
        double sampleRate;
        float smoothMs;
        int blockLength;
        float expectedShift;
    };

    const Row rows[] = {
        { 48000.0, 8.0f, 1, 2.0f / 384.0f },
        { 48000.0, 8.0f, 192, 1.0f },
        { 48000.0, 8.0f, 383, 2.0f * 383.0f / 384.0f },
        { 48000.0, 8.0f, 384, 2.0f },
        { 48000.0, 8.0f, 512, 2.0f },
        { 44100.0, 8.0f, 352, 2.0f },
        { 44100.0, 8.0f, 351, 2.0f * 351.0f / 352.0f },
        { 48000.0, 100.0f, 512, 2.0f * 512.0f / 4800.0f },
        { 48000.0, 0.0f, 1, 2.0f },
        { 8000.0, 0.1f, 1, 2.0f }, // shorter than one sample: no ramp
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.sampleRate) + " Hz, " + juce::String (row.smoothMs) + " ms, " + juce::String (row.blockLength));
        ZelbrinAudioProcessor processor;
        setParameter (processor.apvts, "smooth", row.smoothMs);
        prepare (processor, row.sampleRate, 512);
        setParameter (processor.apvts, "bend", 1.0f);

        juce::AudioBuffer<float> buffer (2, row.blockLength);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        EXPECT_NEAR (processor.currentShiftSemitones.load(), row.expectedShift, 1.0e-5f);

        // Whatever of the ramp is left is skipped: the next block starts at Bend 1.
        buffer.setSize (2, 1);
        processor.processBlock (buffer, midi);
        EXPECT_EQ (processor.currentShiftSemitones.load(), 2.0f);
    }
}

TEST_F (PreparedProcessor, PitchWheelSetsBend)
{
    struct Row
    {
        std::vector<juce::uint8> bytes;
        float expectedBend;
    };

    const Row rows[] = {
        { { 0xe0, 0x7f, 0x7f }, 1.0f },
        { { 0xe0, 0x00, 0x00 }, -1.0f },
        { { 0xe0, 0x00, 0x40 }, 0.0001f }, // the wheel's centre is one step above 0
        { { 0xe0, 0x7f, 0x3f }, -0.0001f }, // 8191 snaps just below 0
        { { 0xef, 0x7f, 0x7f }, 1.0f }, // any channel
        { { 0xe9, 0x00, 0x60 }, 0.5001f }, // 12288
        { { 0xe0, 0xff, 0xff }, 1.0f }, // corrupt data bytes are limited, not wrapped
    };

    setParameter (processor.apvts, "smooth", 0.0f);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String::toHexString (row.bytes.data(), (int) row.bytes.size()));
        setParameter (processor.apvts, "bend", 0.25f);

        juce::MidiBuffer midi;
        midi.addEvent (row.bytes.data(), (int) row.bytes.size(), 100);
        processSilence (256, midi);

        EXPECT_NEAR (bend(), row.expectedBend, 2.0e-5f);
        // Heard from the block's first sample, though the event sits at 100.
        EXPECT_NEAR (processor.currentShiftSemitones.load(), row.expectedBend * 2.0f, 4.0e-5f);
    }
}

TEST_F (PreparedProcessor, OnlyTheLastWheelMessageOfABlockCounts)
{
    setParameter (processor.apvts, "smooth", 0.0f);
    processSilence (64, midiOf ({ pitchWheel (1, 0x7f, 0x7f), pitchWheel (3, 0x00, 0x00) }));
    EXPECT_EQ (bend(), -1.0f);
    EXPECT_EQ (processor.currentShiftSemitones.load(), -2.0f);
}

TEST_F (PreparedProcessor, OtherMidiChangesNothing)
{
    setParameter (processor.apvts, "bend", 0.3f);
    const auto before = bend();

    const juce::uint8 sysex[] = { 0x7e, 0x7f, 0x09, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 };
    const juce::uint8 truncatedWheel[] = { 0xe0, 0x7f };

    juce::MidiBuffer midi = midiOf ({ juce::MidiMessage::noteOn (1, 60, 0.8f),
                                      juce::MidiMessage::noteOff (1, 60),
                                      juce::MidiMessage::controllerEvent (1, 1, 127),
                                      juce::MidiMessage::programChange (2, 5),
                                      juce::MidiMessage::channelPressureChange (1, 90),
                                      juce::MidiMessage::aftertouchChange (1, 60, 90),
                                      juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)),
                                      juce::MidiMessage::allNotesOff (1) });
    midi.addEvent (truncatedWheel, 2, 30);

    processSilence (128, midi);
    EXPECT_EQ (bend(), before);
}

TEST_F (PreparedProcessor, ABlockWithoutSamplesStillReadsTheWheel)
{
    processSilence (0, midiOf ({ pitchWheel (1, 0x7f, 0x7f) }));
    EXPECT_EQ (bend(), 1.0f);
}

TEST_F (PreparedProcessor, ABlockWithoutChannelsStillMovesTimeOn)
{
    // A twin that hears the same time as silence in stereo: afterwards both
    // must produce the same output, so glide, phase and write position moved
    // on alike.
    ZelbrinAudioProcessor twin;
    prepare (twin, rate, blockSize);

    for (auto* p : { &processor, &twin })
    {
        setParameter (p->apvts, "bend", 0.8f);
        setParameter (p->apvts, "smooth", 100.0f);
    }

    juce::AudioBuffer<float> noChannels (0, 300);
    juce::MidiBuffer midi;
    processor.processBlock (noChannels, midi);

    juce::AudioBuffer<float> silence (2, 300);
    silence.clear();
    twin.processBlock (silence, midi);

    EXPECT_EQ (processor.currentShiftSemitones.load(), twin.currentShiftSemitones.load());
    EXPECT_GT (processor.currentShiftSemitones.load(), 0.0f);

    juce::Random random (3);
    std::vector<float> noise (6000);
    for (auto& x : noise)
        x = random.nextFloat() - 0.5f;

    EXPECT_EQ (render (processor, noise, blockSize), render (twin, noise, blockSize));
}
