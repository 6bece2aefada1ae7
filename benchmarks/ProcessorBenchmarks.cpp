// Speed of the block engine, stereo at 48 kHz: the processor with Bend held,
// gliding and following a dense stream of wheel moves, and the engine alone
// with its shift held, at 512- and 32-sample blocks; both grains on a played
// note, held and with the wheel moving; the plain per-sample loop it
// replaces; a floor loop holding only the arithmetic every scalar
// implementation of this shifter must do per frame; and many instances side
// by side, as in a large session. Prints a summary after Google Benchmark's
// own table.

#include "processor/ZelbrinAudioProcessor.h"
#include "support/PlainBlockProcessor.h"
#include "support/Tones.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

void fillNoise (juce::AudioBuffer<float>& buffer)
{
    juce::Random random (1);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
}

void setFramesCounters (benchmark::State& state, int framesPerIteration)
{
    const auto frames = static_cast<double> (state.iterations()) * framesPerIteration;
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["realtime_x"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

void setParameter (juce::AudioProcessorValueTreeState& apvts, const char* id, float value)
{
    auto* parameter = apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A shift that is held with a Bend that is not 0, so the phase moves and
    both taps are live. */
void configure (juce::AudioProcessorValueTreeState& apvts)
{
    for (auto [id, value] : { std::pair { "bend", 0.5f }, { "range", 2.0f }, { "fine", 0.0f }, { "mix", 80.0f }, { "smooth", 8.0f } })
        setParameter (apvts, id, value);
}

std::unique_ptr<ZelbrinAudioProcessor> preparedProcessor (int blockSize)
{
    auto processor = std::make_unique<ZelbrinAudioProcessor>();
    configure (processor->apvts);
    processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

/** Bend held at 0.5 of Range 2: one semitone up. */
void processBlockAtRest (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    auto processor = preparedProcessor (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setFramesCounters (state, blockSize);
}

/** The same on a thread that already flushes denormals, as most hosts' audio
    threads do: the processor then leaves the control register alone. */
void processBlockAtRestDenormalsOff (benchmark::State& state)
{
    const juce::ScopedNoDenormals hostThread;
    processBlockAtRest (state);
}

/** Bend moves between 0.4 and 0.6 every block with a 100 ms glide, so every
    sample of every block glides. The host sets the parameter as hosts
    automate it, without notifying anyone. */
void processBlockGliding (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    auto processor = preparedProcessor (blockSize);
    setParameter (processor->apvts, "smooth", 100.0f);
    auto* bend = processor->apvts.getParameter ("bend");
    const float targets[] = { bend->convertTo0to1 (0.4f), bend->convertTo0to1 (0.6f) };
    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer);
    juce::MidiBuffer midi;
    size_t block = 0;

    for (auto _ : state)
    {
        bend->setValue (targets[++block & 1]);
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setFramesCounters (state, blockSize);
}

/** A wheel message every 32 samples (1500 a second, more than a MIDI cable
    carries), each to a new position, with the default 8 ms glide. */
void processBlockWheelStream (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    auto processor = preparedProcessor (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer);

    // Blocks of messages made beforehand, as a host's MIDI input would deliver them.
    std::vector<juce::MidiBuffer> blocks (16);
    auto wheel = 0;
    for (auto& midi : blocks)
    {
        for (int position = 0; position < blockSize; position += 32)
        {
            wheel = (wheel + 1237) % 16384;
            midi.addEvent (juce::MidiMessage::pitchWheel (1, wheel), position);
        }
    }

    size_t block = 0;
    for (auto _ : state)
    {
        processor->processBlock (buffer, blocks[block++ % blocks.size()]);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setFramesCounters (state, blockSize);
}

/** A played note, as pitch tracking must follow it: a sawtooth at 110 Hz
    (A2; its harmonics and its long period are the dearest for the period
    finder and the splices), one block after another from a long recording.
    Bend held at +1 semitone, or the wheel moving as in processBlockWheelStream.
    Both grains are timed on it, so the copy into the block counts alike. */
void processBlockOnANote (benchmark::State& state, bool tracking, bool wheel)
{
    const auto blockSize = static_cast<int> (state.range (0));
    auto processor = preparedProcessor (blockSize);
    processor->setTrackPitch (tracking);
    processor->prepareToPlay (sampleRate, blockSize);

    const auto note = testsupport::tones::sawtooth (110.0, sampleRate, 10 * static_cast<int> (sampleRate));
    const auto blocksInNote = static_cast<int> (note.size()) / blockSize;
    juce::AudioBuffer<float> buffer (2, blockSize);

    std::vector<juce::MidiBuffer> moves (16);
    auto position = 0;

    for (auto& midi : moves)
    {
        for (int at = 0; wheel && at < blockSize; at += 32)
        {
            position = (position + 1237) % 16384;
            midi.addEvent (juce::MidiMessage::pitchWheel (1, position), at);
        }
    }

    int block = 0;

    for (auto _ : state)
    {
        const auto* from = note.data() + static_cast<size_t> ((block % blocksInNote) * blockSize);
        buffer.copyFrom (0, 0, from, blockSize);
        buffer.copyFrom (1, 0, from, blockSize);
        processor->processBlock (buffer, moves[static_cast<size_t> (block++ % 16)]);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setFramesCounters (state, blockSize);
}

/** The engine alone, without the processor around it: the same held shift
    (one semitone) and Mix, so that the processor's share of a block's fixed
    cost shows beside the engine's. */
void engineAtRest (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    PitchShifter engine;
    engine.prepare (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer);
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (auto _ : state)
    {
        engine.process ({ 1.0f, 1.0f, 0 }, { channels, channels, nullptr, 2, blockSize, 0.8f });
        benchmark::DoNotOptimize (channels[0]);
    }
    setFramesCounters (state, blockSize);
}

void plainPath (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    testsupport::PlainBlockProcessor plain;
    plain.prepare (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer);
    const testsupport::PlainBlockProcessor::Snapshot snapshot { 0.5f, 2.0f, 0.0f, 80.0f, 8.0f };

    for (auto _ : state)
    {
        plain.process (buffer, snapshot);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setFramesCounters (state, blockSize);
}

/** Only what no scalar implementation can skip per stereo frame: the phase
    step and its remainder, the half-window offset of the second tap, one
    cosine per tap shared by both channels, and four interpolated reads; the
    ratio is fixed, so no power function. The geometry is the shifter's own. */
void floorLoop (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    PitchShifter geometry;
    geometry.prepare (sampleRate, blockSize);
    const auto window = geometry.getWindowLength(), baseDelay = geometry.getBaseDelay();
    const auto length = geometry.getBufferLength();

    juce::AudioBuffer<float> line (2, length);
    line.clear();
    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer);

    const auto ratio = std::pow (2.0f, 1.0f / 12.0f);
    auto phase = 0.0f;
    auto write = 0;

    const auto locate = [&] (float p, int& i, int& j, float& frac)
    {
        auto position = static_cast<float> (write) - (p * window + baseDelay);
        if (position < 0.0f)
            position += static_cast<float> (length);
        i = static_cast<int> (position);
        frac = position - static_cast<float> (i);
        j = i + 1 == length ? 0 : i + 1;
    };

    for (auto _ : state)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);
        auto* lineL = line.getWritePointer (0);
        auto* lineR = line.getWritePointer (1);

        for (int n = 0; n < blockSize; ++n)
        {
            phase += (1.0f - ratio) / window;
            if (phase < 0.0f || phase >= 1.0f)
                phase -= std::floor (phase);
            const auto shifted = phase + 0.5f;
            const auto other = shifted >= 1.0f ? shifted - 1.0f : shifted;
            const auto weightA = 0.5f - 0.5f * std::cos (6.2831855f * other);
            const auto weightB = 0.5f - 0.5f * std::cos (6.2831855f * phase);

            int ia, ja, ib, jb;
            float fa, fb;
            locate (other, ia, ja, fa);
            locate (phase, ib, jb, fb);

            lineL[write] = left[n];
            lineR[write] = right[n];
            left[n] = (lineL[ia] + (lineL[ja] - lineL[ia]) * fa) * weightA + (lineL[ib] + (lineL[jb] - lineL[ib]) * fb) * weightB;
            right[n] = (lineR[ia] + (lineR[ja] - lineR[ia]) * fa) * weightA + (lineR[ib] + (lineR[jb] - lineR[ib]) * fb) * weightB;

            if (++write == length)
                write = 0;
        }
        benchmark::DoNotOptimize (left);
    }
    setFramesCounters (state, blockSize);
}

constexpr int sessionBlock = 64;

/** Many instances in one process, each on its own stereo track, one 64-sample
    block each in turn, as a large session runs them. */
void instances (benchmark::State& state)
{
    const auto count = static_cast<size_t> (state.range (0));
    std::vector<std::unique_ptr<ZelbrinAudioProcessor>> processors;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (size_t i = 0; i < count; ++i)
    {
        processors.push_back (preparedProcessor (sessionBlock));
        buffers.emplace_back (2, sessionBlock);
        fillNoise (buffers.back());
    }
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        for (size_t i = 0; i < count; ++i)
            processors[i]->processBlock (buffers[i], midi);
        benchmark::ClobberMemory();
    }
    setFramesCounters (state, static_cast<int> (count) * sessionBlock);
}

/** Keeps each benchmark's best time per frame over its repetitions, for the
    summary printed at the end: on a shared machine the fastest run is the
    one least disturbed by other work. */
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration)
                continue;

            const auto nanoseconds = 1.0e9 / run.counters.at ("items_per_second").value;
            // "processBlock/rest/512/repeats:5" is kept as "processBlock/rest/512".
            auto name = run.benchmark_name();
            name = name.substr (0, name.find ("/repeats:"));

            const auto [entry, isNew] = nanosecondsPerFrame.try_emplace (name, nanoseconds);
            if (! isNew)
                entry->second = std::min (entry->second, nanoseconds);
        }
    }

    std::map<std::string, double> nanosecondsPerFrame;
};

const int sessionSizes[] = { 1, 8, 64, 256 };
} // namespace

BENCHMARK (processBlockAtRest)->Name ("processBlock/rest")->Arg (512)->Arg (32)->Repetitions (5);
BENCHMARK (processBlockAtRestDenormalsOff)->Name ("processBlock/rest, host flushes denormals")->Arg (512)->Arg (32)->Repetitions (5);
BENCHMARK (processBlockGliding)->Name ("processBlock/glide")->Arg (512)->Arg (32)->Repetitions (5);
BENCHMARK (processBlockWheelStream)->Name ("processBlock/wheel")->Arg (512)->Arg (32)->Repetitions (5);
BENCHMARK (engineAtRest)->Name ("engine/rest")->Arg (512)->Arg (32)->Repetitions (5);
BENCHMARK_CAPTURE (processBlockOnANote, classicRest, false, false)->Name ("processBlock/note, classic")->Arg (512)->Arg (32)->Repetitions (5);
BENCHMARK_CAPTURE (processBlockOnANote, trackingRest, true, false)->Name ("processBlock/note, tracking")->Arg (512)->Arg (32)->Repetitions (5);
BENCHMARK_CAPTURE (processBlockOnANote, classicWheel, false, true)->Name ("processBlock/note and wheel, classic")->Arg (512)->Arg (32)->Repetitions (5);
BENCHMARK_CAPTURE (processBlockOnANote, trackingWheel, true, true)->Name ("processBlock/note and wheel, tracking")->Arg (512)->Arg (32)->Repetitions (5);
BENCHMARK (plainPath)->Name ("plainPerSamplePath")->Arg (512)->Repetitions (5);
BENCHMARK (floorLoop)->Name ("floorLoop")->Arg (512)->Repetitions (5);
BENCHMARK (instances)->Name ("instances")->Arg (1)->Arg (8)->Arg (64)->Arg (256)->Repetitions (5);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    auto& ns = reporter.nanosecondsPerFrame;
    const auto get = [&] (const std::string& name)
    { return ns.count (name) != 0 ? ns[name] : std::nan (""); };

    PitchShifter shifter;
    shifter.prepare (sampleRate, 512);
    std::printf ("\nSummary, stereo at 48 kHz, %s kernels (ns per stereo frame, best of 5 repetitions)\n", shifter.getKernelTarget());
    std::printf ("  %-32s %10s %10s %10s %16s\n", "processBlock", "block 512", "block 32", "32 / 512", "ns fixed a block");

    // A block costs a fixed part plus a part per frame; the two block sizes
    // tell them apart.
    const auto row = [&] (const char* label, const std::string& name)
    {
        const auto at512 = get (name + "/512"), at32 = get (name + "/32");
        const auto fixed = (at32 - at512) / (1.0 / 32.0 - 1.0 / 512.0);
        std::printf ("  %-32s %10.2f %10.2f %10.2f %16.1f\n", label, at512, at32, at32 / at512, fixed);
    };

    for (const auto* mode : { "rest", "rest, host flushes denormals", "glide", "wheel" })
        row (mode, std::string ("processBlock/") + mode);

    row ("the engine alone, at rest", "engine/rest");

    std::printf ("\n  %-32s %10s %10s %10s %16s\n", "on a note (sawtooth A2)", "block 512", "block 32", "32 / 512", "ns fixed a block");

    for (const auto* mode : { "note", "note and wheel" })
        for (const auto* grain : { "classic", "tracking" })
            row ((std::string (mode) + ", " + grain).c_str(), std::string ("processBlock/") + mode + ", " + grain);

    for (const auto* mode : { "note", "note and wheel" })
    {
        const auto ratio = [&] (const char* block)
        { return get (std::string ("processBlock/") + mode + ", tracking/" + block) / get (std::string ("processBlock/") + mode + ", classic/" + block); };
        std::printf ("  tracking / classic, %-16s %10.2f %10.2f   (target: at most 2)\n", mode, ratio ("512"), ratio ("32"));
    }

    const auto rest512 = get ("processBlock/rest/512");
    std::printf ("  %-32s %10.2f %21s (%.1fx processBlock at rest)\n", "plain per-sample loop", get ("plainPerSamplePath/512"), "", get ("plainPerSamplePath/512") / rest512);
    std::printf ("  %-32s %10.2f %21s (%.1fx processBlock at rest)\n", "scalar floor loop", get ("floorLoop/512"), "", get ("floorLoop/512") / rest512);
    std::printf ("  targets: processBlock <= 3 ns at 512, block 32 <= 1.25x block 512, the same cost at rest, gliding and on the wheel\n");

    std::printf ("\nInstances at 48 kHz, %d-sample blocks (%.0f us of audio per block)\n", sessionBlock, 1.0e6 * sessionBlock / sampleRate);
    std::printf ("  %-10s %18s %22s %26s\n", "instances", "us per block, all", "ns per stereo frame", "fit in real time, 1 core");

    for (const auto count : sessionSizes)
    {
        const auto perFrame = get ("instances/" + std::to_string (count));
        const auto perBlock = perFrame * count * sessionBlock / 1000.0;
        std::printf ("  %-10d %18.2f %22.2f %26.0f\n", count, perBlock, perFrame, 1.0e9 / sampleRate / perFrame);
    }

    std::printf ("\nDelay lines: %.2f KiB per instance at block 512", static_cast<double> (shifter.getStorageBytes()) / 1024.0);
    shifter.prepare (sampleRate, 2048);
    std::printf (", %.2f KiB at block 2048\n", static_cast<double> (shifter.getStorageBytes()) / 1024.0);

    benchmark::Shutdown();
    return 0;
}
