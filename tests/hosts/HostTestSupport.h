#pragma once

#include "processor/ZelbrinAudioProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hosts
{

/** A program run by a test: its output goes to a log file, its standard input
    is a pipe the test holds open (jalv quits when its input closes). */
class Subprocess
{
public:
    Subprocess (std::vector<std::string> arguments, std::map<std::string, std::string> environment = {});
    ~Subprocess();

    bool isRunning();
    void closeInput();

    /** Waits for the exit; -1 when it is still running after the timeout. */
    int waitForExit (double seconds);

    /** Asks it to stop, then forces it after a grace period. */
    void stop();

    std::string output() const;

private:
    pid_t pid = -1;
    int inputPipe = -1;
    int exitCode = -1;
    juce::TemporaryFile log;
};

struct ToolResult
{
    int exitCode;
    std::string output;
};

/** Runs a program to its end (or kills it after the timeout). */
ToolResult runTool (std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}, double timeoutSeconds = 120.0);

/** A folder for one test's files, deleted with it. */
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    std::string path (const char* name) const;
    juce::File folder;
};

juce::AudioBuffer<float> sine (double frequency, double sampleRate, double seconds, int channels, float amplitude = 0.5f);

/** Two sines and a little noise, different on each channel. */
juce::AudioBuffer<float> programme (double sampleRate, double seconds, int channels);

void writeWav (const std::string& path, const juce::AudioBuffer<float>& audio, double sampleRate);
juce::AudioBuffer<float> readWav (const std::string& path, double* sampleRate = nullptr);

/** Plays the input through an already prepared processor (ours or one a
    host loaded) in blocks, the MIDI sent with the first block. */
juce::AudioBuffer<float> renderThrough (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize, const juce::MidiBuffer& firstBlockMidi = {});

/** The processor's own rendering: prepared at the rate and block size, the
    set-up applied before the first block, the MIDI sent with the first block. */
juce::AudioBuffer<float> renderWithProcessor (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize, const std::function<void (ZelbrinAudioProcessor&)>& setUp = {}, const juce::MidiBuffer& firstBlockMidi = {});

/** Largest absolute difference over the shorter of the two. */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** Frequency of the strongest spectral line of a stretch of one channel. */
double peakFrequency (const juce::AudioBuffer<float>& audio, int channel, int start, int length, double sampleRate);

/** How far apart the lines of a two-tap delay-line shifter's comb lie: the
    rate at which its grains restart, |1 − ratio| × rate ÷ window length. */
double grainRate (double ratio, double sampleRate);

/** Sets a parameter of the processor by its plain value. */
void setPlain (ZelbrinAudioProcessor& processor, const char* id, float value);

} // namespace hosts
