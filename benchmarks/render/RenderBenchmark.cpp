// Renders long stereo 48 kHz files with zelbrin-render and prints how fast it
// runs against real time and how much memory it peaks at. Running 1 and 10
// minutes side by side shows whether the render streams: the peak memory must
// stay flat while the length grows tenfold. Then MIDI files made to strain a
// reader: tempo changes on every tick, floods of wheel moves.
//
// Usage: zelbrin-render-benchmark [path/to/zelbrin-render] [scratch folder]

#include "support/MidiFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr double sampleRate = 48000.0;

/** 24-bit stereo: two tones under a little noise, written in chunks. */
bool writeTestFile (const juce::File& file, int minutes)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();

    constexpr int chunk = 48000;
    juce::AudioBuffer<float> buffer (2, chunk);
    juce::Random random (1);
    const auto total = static_cast<juce::int64> (minutes) * 60 * static_cast<juce::int64> (sampleRate);

    for (juce::int64 start = 0; start < total; start += chunk)
    {
        for (int i = 0; i < chunk; ++i)
        {
            const auto t = static_cast<double> (start + i) / sampleRate;
            buffer.setSample (0, i, 0.3f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)) + 0.02f * random.nextFloat());
            buffer.setSample (1, i, 0.3f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 331.0 * t)) + 0.02f * random.nextFloat());
        }

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, chunk))
            return false;
    }

    return true;
}

/** A wheel sweep every second, one move every 20 ms, for the whole length:
        the busiest a real performance gets. */
bool writeWheelFile (const juce::File& file, int minutes)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (500); // at the default 120 bpm, 1 tick = 1 ms
    juce::MidiMessageSequence track;

    for (int ms = 0; ms < minutes * 60000; ms += 20)
    {
        const auto phase = (ms % 1000) / 1000.0;
        const auto value = juce::jlimit (0, 16383, static_cast<int> (8192.0 + 8191.0 * std::sin (juce::MathConstants<double>::twoPi * phase)));
        track.addEvent (juce::MidiMessage::pitchWheel (1, value), ms);
    }

    midi.addTrack (track);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && midi.writeTo (stream, 1);
}

struct Run
{
    bool ok = false;
    double seconds = 0.0;
    long peakKilobytes = 0;
};

/** Runs the renderer as a child process and measures its wall time and peak resident memory. */
Run runRenderer (const juce::StringArray& arguments)
{
    std::vector<std::string> strings;

    for (const auto& a : arguments)
        strings.push_back (a.toStdString());

    std::vector<char*> argv;

    for (auto& s : strings)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    const auto start = std::chrono::steady_clock::now();
    const auto pid = fork();

    if (pid == 0)
    {
        execv (argv[0], argv.data());
        _exit (127);
    }

    Run run;
    int status = 0;
    rusage usage {};

    if (pid < 0 || wait4 (pid, &status, 0, &usage) != pid)
        return run;

    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    run.peakKilobytes = usage.ru_maxrss;
    run.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
    return run;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::File renderer (argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]) : juce::File (ZELBRIN_RENDER_PATH));
    const auto scratch = (argc > 2 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])
                                   : juce::File::getSpecialLocation (juce::File::tempDirectory))
                             .getNonexistentChildFile ("zelbrin-render-benchmark", "", false);

    if (! renderer.existsAsFile() || ! scratch.createDirectory())
    {
        std::fprintf (stderr, "cannot find %s or create %s\n", renderer.getFullPathName().toRawUTF8(), scratch.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("zelbrin-render on stereo 48 kHz 24-bit WAV, 512-sample blocks (%s)\n\n", renderer.getFullPathName().toRawUTF8());
    std::printf ("%-8s %-22s %10s %14s %12s\n", "length", "driven by", "wall (s)", "x real time", "peak RSS");

    auto failed = false;

    for (const auto minutes : { 1, 10 })
    {
        const auto input = scratch.getChildFile (juce::String (minutes) + "min.wav");
        const auto wheel = scratch.getChildFile (juce::String (minutes) + "min.mid");
        const auto output = scratch.getChildFile ("out.wav");

        if (! writeTestFile (input, minutes) || ! writeWheelFile (wheel, minutes))
        {
            std::fprintf (stderr, "cannot write the test files in %s\n", scratch.getFullPathName().toRawUTF8());
            failed = true;
            break;
        }

        const std::pair<const char*, juce::StringArray> setups[] {
            { "Bend 0.5, Range 12", { "--bend", "0.5", "--range", "12" } },
            { "MIDI wheel, 50 moves/s", { "--midi", wheel.getFullPathName(), "--range", "12" } },
        };

        for (const auto& [label, options] : setups)
        {
            juce::StringArray arguments { renderer.getFullPathName(), input.getFullPathName(), output.getFullPathName() };
            arguments.addArray (options);

            const auto run = runRenderer (arguments);
            failed = failed || ! run.ok;
            const auto audioSeconds = minutes * 60.0 + 0.1;

            std::printf ("%2d min   %-22s %10.2f %14.1f %9.1f MB%s\n",
                         minutes,
                         label,
                         run.seconds,
                         audioSeconds / run.seconds,
                         static_cast<double> (run.peakKilobytes) / 1024.0,
                         run.ok ? "" : "  (failed)");
            std::fflush (stdout);
        }
    }

    // MIDI files made to strain a reader, over the 1-minute file: time and
    // memory must follow the file's size, no faster.
    const auto minute = scratch.getChildFile ("1min.wav");
    const std::vector<juce::uint8> moveToTheTop { 0x00, 0xe0, 0x7f, 0x7f };

    const struct
    {
        const char* label;
        std::vector<juce::uint8> repeated;
        juce::int64 repeats;
    } floods[] {
        { "100 000 tempo changes, 1 tick apart", { 0x01, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 }, 100000 },
        { "10 MB of moves on one tick", { 0x00, 0x7f, 0x7f }, (10 << 20) / 3 },
        { "100 MB of moves on one tick", { 0x00, 0x7f, 0x7f }, (100 << 20) / 3 },
    };

    std::printf ("\n%-38s %10s %12s\n", "MIDI file, over 1 min of audio", "wall (s)", "peak RSS");

    for (const auto& flood : floods)
    {
        const auto midi = scratch.getChildFile ("flood.mid");
        testsupport::writeMidiFlood (midi, moveToTheTop, flood.repeated, flood.repeats);

        const auto run = runRenderer ({ renderer.getFullPathName(), minute.getFullPathName(), scratch.getChildFile ("out.wav").getFullPathName(), "--midi", midi.getFullPathName() });
        failed = failed || ! run.ok;

        std::printf ("%-38s %10.2f %9.1f MB%s\n", flood.label, run.seconds, static_cast<double> (run.peakKilobytes) / 1024.0, run.ok ? "" : "  (failed)");
        std::fflush (stdout);
    }

    scratch.deleteRecursively();
    return failed ? 1 : 0;
}
