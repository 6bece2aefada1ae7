#include "HostTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace hosts
{

//==============================================================================
Subprocess::Subprocess (std::vector<std::string> arguments, std::map<std::string, std::string> environment)
{
    std::vector<std::string> variables;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string variable = *entry;

        if (environment.count (variable.substr (0, variable.find ('='))) == 0)
            variables.push_back (variable);
    }

    for (const auto& [name, value] : environment)
        variables.push_back (name + "=" + value);

    std::vector<char*> argv, envp;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    for (auto& variable : variables)
        envp.push_back (variable.data());

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    int pipeEnds[2];

    if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error ("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[0], 0);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    const auto result = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    close (pipeEnds[0]);
    inputPipe = pipeEnds[1];

    if (result != 0)
    {
        close (inputPipe);
        pid = -1;
        throw std::runtime_error ("cannot start " + arguments.front());
    }
}

Subprocess::~Subprocess()
{
    stop();
}

bool Subprocess::isRunning()
{
    return waitForExit (0.0) == -1 && pid > 0;
}

void Subprocess::closeInput()
{
    if (inputPipe >= 0)
        close (inputPipe);

    inputPipe = -1;
}

int Subprocess::waitForExit (double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (pid > 0)
    {
        int status = 0;
        const auto done = waitpid (pid, &status, WNOHANG);

        if (done == pid)
        {
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            pid = -1;
            break;
        }

        if (std::chrono::steady_clock::now() >= deadline)
            return -1;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return exitCode;
}

void Subprocess::stop()
{
    closeInput();

    if (pid > 0 && waitForExit (2.0) == -1)
    {
        kill (pid, SIGTERM);

        if (waitForExit (10.0) == -1)
        {
            kill (pid, SIGKILL);
            waitForExit (10.0);
        }
    }
}

std::string Subprocess::output() const
{
    return log.getFile().loadFileAsString().toStdString();
}

ToolResult runTool (std::vector<std::string> arguments, std::map<std::string, std::string> environment, double timeoutSeconds)
{
    Subprocess process (std::move (arguments), std::move (environment));
    process.closeInput();
    auto code = process.waitForExit (timeoutSeconds);

    if (code == -1)
    {
        process.stop();
        code = -1;
    }

    return { code, process.output() };
}

//==============================================================================
ScratchFolder::ScratchFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zelbrin-hosts", ""))
{
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

std::string ScratchFolder::path (const char* name) const
{
    return folder.getChildFile (name).getFullPathName().toStdString();
}

//==============================================================================
juce::AudioBuffer<float> sine (double frequency, double sampleRate, double seconds, int channels, float amplitude)
{
    juce::AudioBuffer<float> audio (channels, static_cast<int> (seconds * sampleRate));

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate)));

    return audio;
}

juce::AudioBuffer<float> programme (double sampleRate, double seconds, int channels)
{
    juce::AudioBuffer<float> audio (channels, static_cast<int> (seconds * sampleRate));
    juce::Random random (42);

    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto t = i / sampleRate;
            const auto value = 0.4 * std::sin (juce::MathConstants<double>::twoPi * (220.0 + 110.0 * c) * t)
                               + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 1375.0 * t)
                               + 0.05 * (random.nextDouble() * 2.0 - 1.0);
            audio.setSample (c, i, static_cast<float> (value));
        }
    }

    return audio;
}

void writeWav (const std::string& path, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const juce::File file (path);
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (file.createOutputStream().release(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
    ASSERT_NE (writer, nullptr) << path;
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

juce::AudioBuffer<float> readWav (const std::string& path, double* sampleRate)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (juce::File (path).createInputStream().release(), true));

    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }

    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;

    return audio;
}

juce::AudioBuffer<float> renderWithProcessor (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize, const std::function<void (ZelbrinAudioProcessor&)>& setUp, const juce::MidiBuffer& firstBlockMidi)
{
    ZelbrinAudioProcessor processor;
    const auto layout = input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout ({ { layout }, { layout } });
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    if (setUp)
        setUp (processor);

    return renderThrough (processor, input, blockSize, firstBlockMidi);
}

juce::AudioBuffer<float> renderThrough (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize, const juce::MidiBuffer& firstBlockMidi)
{
    auto output = input;

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        auto midi = start == 0 ? firstBlockMidi : juce::MidiBuffer();
        processor.processBlock (block, midi);
    }

    return output;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    auto largest = 0.0f;

    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return largest;
}

double peakFrequency (const juce::AudioBuffer<float>& audio, int channel, int start, int length, double sampleRate)
{
    // Zero-padded to a quarter-hertz grid or finer, Hann-windowed.
    int order = 1;
    while ((1 << order) < std::max (4 * length, static_cast<int> (4.0 * sampleRate)))
        ++order;

    juce::dsp::FFT fft (order);
    std::vector<float> data (static_cast<size_t> (2 << order), 0.0f);

    for (int i = 0; i < length; ++i)
    {
        const auto window = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * static_cast<float> (i) / static_cast<float> (length));
        data[static_cast<size_t> (i)] = audio.getSample (channel, start + i) * window;
    }

    fft.performFrequencyOnlyForwardTransform (data.data());

    const auto bins = (1 << order) / 2;
    int best = 1;

    for (int k = 1; k < bins; ++k)
        if (data[static_cast<size_t> (k)] > data[static_cast<size_t> (best)])
            best = k;

    return best * sampleRate / (1 << order);
}

double grainRate (double ratio, double sampleRate)
{
    const auto window = juce::jlimit (256, 4096, static_cast<int> (sampleRate * 0.045));
    return std::abs (1.0 - ratio) * sampleRate / window;
}

void setPlain (ZelbrinAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

} // namespace hosts

#include "Vst3Plugin.h"

namespace hosts
{

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (double sampleRate, int blockSize)
{
    // The binary sits in Zelbrin.vst3/Contents/x86_64-linux/; hosts are given the bundle.
    const auto bundle = juce::File (ZELBRIN_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.size() != 1)
    {
        ADD_FAILURE() << "expected one plug-in in " << bundle.getFullPathName() << ", found " << found.size();
        return {};
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

    if (instance == nullptr)
        ADD_FAILURE() << "the VST3 plug-in did not load: " << error;

    return instance;
}

} // namespace hosts
