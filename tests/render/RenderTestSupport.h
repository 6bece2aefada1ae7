#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

/** Files, processes and measurements shared by the renderer's end-to-end tests. */
namespace RenderTestSupport
{
/** A scratch folder, removed with everything in it at the end of the test. */
class ScratchFolder
{
public:
    ScratchFolder()
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("zelbrin-render-test", "", false);
};

struct RunResult
{
    int exitCode = -1;
    juce::String output; // standard output and standard error together
};

/** Runs the real zelbrin-render with the given arguments, optionally as the
    unprivileged user "nobody" (file permissions do not stop root). A run
    that outlasts the timeout is killed and gives exit code -1. */
inline RunResult runRenderer (const juce::StringArray& arguments, bool asNobody = false, int timeoutMs = 120000)
{
    juce::StringArray command;

    if (asNobody)
        command.addArray ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });

    command.add (ZELBRIN_RENDER_PATH);
    command.addArray (arguments);

    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};

    // The program says little, so its output fits in the pipe until it ends.
    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        return { -1, "still running after " + juce::String (timeoutMs / 1000) + " s" };
    }

    return { static_cast<int> (process.getExitCode()), process.readAllProcessOutput() };
}

inline std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();

    if (extension == ".aif" || extension == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();

    return std::make_unique<juce::WavAudioFormat>();
}

/** Writes an audio file whose samples come from sample (channel, index).
    The format follows the extension; 32 bits in WAV means floating point. */
inline void writeAudio (const juce::File& file,
                        double sampleRate,
                        int numChannels,
                        int bitsPerSample,
                        juce::int64 numSamples,
                        const std::function<float (int, juce::int64)>& sample)
{
    file.deleteFile();
    auto format = formatFor (file);
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(),
                                                                              sampleRate,
                                                                              static_cast<unsigned int> (numChannels),
                                                                              bitsPerSample,
                                                                              {},
                                                                              0));
    ASSERT_NE (writer, nullptr);
    stream.release();

    constexpr int chunk = 4096;
    juce::AudioBuffer<float> buffer (numChannels, chunk);

    for (juce::int64 start = 0; start < numSamples; start += chunk)
    {
        const auto n = static_cast<int> (juce::jmin<juce::int64> (chunk, numSamples - start));

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, sample (c, start + i));

        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, n));
    }
}

inline void writeSine (const juce::File& file, double sampleRate, int numChannels, int bits, double seconds, double frequency)
{
    const auto length = static_cast<juce::int64> (seconds * sampleRate);
    writeAudio (file, sampleRate, numChannels, bits, length, [=] (int, juce::int64 i)
                { return 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * static_cast<double> (i) / sampleRate)); });
}

struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::String formatName;
};

inline AudioFile readAudio (const juce::File& file)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));

    AudioFile result;

    if (reader == nullptr)
        return result;

    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    result.isFloat = reader->usesFloatingPointData;
    result.formatName = reader->getFormatName();
    result.samples.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&result.samples, 0, result.samples.getNumSamples(), 0, true, true);
    return result;
}

/** Power of one frequency in a Hann-windowed stretch of a channel (Goertzel). */
inline double powerAt (const float* samples, int numSamples, double frequency, double sampleRate)
{
    const auto coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * frequency / sampleRate);
    double s1 = 0.0, s2 = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / numSamples);
        const auto s0 = samples[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }

    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

/** The strongest spectral line between two frequencies, scanned in 1 Hz steps. */
inline double strongestFrequency (const float* samples, int numSamples, double sampleRate, double low, double high)
{
    auto best = low;
    auto bestPower = -1.0;

    for (auto f = low; f <= high; f += 1.0)
    {
        if (const auto p = powerAt (samples, numSamples, f, sampleRate); p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }

    return best;
}

/** The grain rate of the two-tap shifter: its output is a comb of lines
    spaced by this much around ratio × input frequency. */
inline double grainRate (double ratio, double sampleRate)
{
    const auto window = juce::jlimit (256, 4096, static_cast<int> (sampleRate * 0.045));
    return std::abs (1.0 - ratio) * sampleRate / window;
}

struct WheelMove
{
    int tick = 0;
    int channel = 1; // 1 to 16
    int value = 8192;
};

/** A type-1 MIDI file at 480 ticks per quarter: a tempo map in track 0
    (120 bpm for the first beat, then 60 bpm, so tick 480 is 0.5 s and each
    later beat a whole second), and the wheel moves in the tracks given,
    among notes and controllers that the effect must ignore. */
inline void writeMidi (const juce::File& file, const std::vector<std::vector<WheelMove>>& tracks)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);

    juce::MidiMessageSequence tempo;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 480.0);
    midi.addTrack (tempo);

    for (const auto& moves : tracks)
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0.0);
        track.addEvent (juce::MidiMessage::controllerEvent (1, 1, 100), 10.0);

        for (const auto& move : moves)
            track.addEvent (juce::MidiMessage::pitchWheel (move.channel, move.value), move.tick);

        track.addEvent (juce::MidiMessage::noteOff (1, 60), 4000.0);
        track.updateMatchedPairs();
        midi.addTrack (track);
    }

    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (midi.writeTo (stream, 1));
}

/** Seconds of a tick under the tempo map written by writeMidi. */
inline double secondsOfTick (int tick)
{
    return tick <= 480 ? tick / 960.0 : 0.5 + (tick - 480) / 480.0;
}
} // namespace RenderTestSupport
