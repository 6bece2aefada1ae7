// Speed of the block loop, stereo at 48 kHz: the processor at several block
// sizes, the plain per-sample loop it replaces, and a floor loop holding only
// the arithmetic every implementation of this shifter must do per frame.
// Prints a summary of the ratios after Google Benchmark's own table.

#include "processor/ZelbrinAudioProcessor.h"
#include "support/PlainBlockProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <map>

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

// A shift that is held (the usual case) with a bend that is not 0, so the
// phase moves and both taps are live.
void configure (juce::AudioProcessorValueTreeState& apvts)
{
    for (auto [id, value] : { std::pair { "bend", 0.5f }, { "range", 2.0f }, { "fine", 0.0f }, { "mix", 80.0f }, { "smooth", 8.0f } })
    {
        auto* parameter = apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

void processBlock (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    ZelbrinAudioProcessor processor;
    configure (processor.apvts);
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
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

/** Only what no implementation can skip per stereo frame: the phase
        step and its remainder, the half-window offset of the second tap, one
        cosine per tap shared by both channels, and four interpolated reads;
        the ratio is fixed, so no power function. */
void floorLoop (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const auto window = 2160.0f, baseDelay = 2164.0f;
    const auto length = blockSize + 3 * 2160 + 16;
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

/** Keeps each benchmark's best time per frame over its repetitions, for
    the ratios printed at the end: on a shared machine the fastest run is
    the one least disturbed by other work. */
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
            // "processBlock/512/repeats:5" is kept as "processBlock/512".
            auto name = run.benchmark_name();
            name = name.substr (0, name.find ("/repeats:"));

            const auto [entry, isNew] = nanosecondsPerFrame.try_emplace (name, nanoseconds);
            if (! isNew)
                entry->second = std::min (entry->second, nanoseconds);
        }
    }

    std::map<std::string, double> nanosecondsPerFrame;
};
} // namespace

BENCHMARK (processBlock)->Name ("processBlock")->Arg (32)->Arg (128)->Arg (512)->Arg (2048)->Repetitions (5);
BENCHMARK (plainPath)->Name ("plainPerSamplePath")->Arg (512)->Repetitions (5);
BENCHMARK (floorLoop)->Name ("floorLoop")->Arg (512)->Repetitions (5);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    auto& ns = reporter.nanosecondsPerFrame;
    const auto get = [&] (const char* name)
    { return ns.count (name) != 0 ? ns[name] : std::nan (""); };

    const auto fast512 = get ("processBlock/512");
    const auto plain512 = get ("plainPerSamplePath/512");
    const auto floor512 = get ("floorLoop/512");
    const auto fast32 = get ("processBlock/32");
    const auto fast2048 = get ("processBlock/2048");

    PitchShifter shifter;
    shifter.prepare (sampleRate, 512);
    const auto storage512 = 2 * shifter.getBufferLength() * static_cast<int> (sizeof (float));
    shifter.prepare (sampleRate, 2048);
    const auto storage2048 = 2 * shifter.getBufferLength() * static_cast<int> (sizeof (float));

    std::printf ("\nSummary, stereo at 48 kHz (ns per stereo frame, best of 5 repetitions)\n");
    std::printf ("  processBlock/512       %8.2f ns  (%.0fx real time)\n", fast512, 1.0e9 / sampleRate / fast512);
    std::printf ("  plain per-sample/512   %8.2f ns\n", plain512);
    std::printf ("  floor loop/512         %8.2f ns\n", floor512);
    std::printf ("  plain / processBlock   %8.2f   (target >= 2)\n", plain512 / fast512);
    std::printf ("  processBlock / floor   %8.2f   (target <= 1.5)\n", fast512 / floor512);
    std::printf ("  block 32 / block 2048  %8.2f   (target <= 1.25)\n", fast32 / fast2048);
    std::printf ("  delay storage          %8.2f KiB at block 512, %.2f KiB at block 2048 (target <= 64 KiB)\n",
                 storage512 / 1024.0,
                 storage2048 / 1024.0);

    benchmark::Shutdown();
    return 0;
}
