#include "Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace testsupport
{
namespace
{
    std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file)
    {
        const auto extension = file.getFileExtension().toLowerCase();

        if (extension == ".flac")
            return std::make_unique<juce::FlacAudioFormat>();

        if (extension == ".aif" || extension == ".aiff")
            return std::make_unique<juce::AiffAudioFormat>();

        return std::make_unique<juce::WavAudioFormat>();
    }
} // namespace

ScratchFolder::ScratchFolder()
{
    // Made by this call alone: tests run side by side in separate processes,
    // and a name found free by one can be taken by another a moment later.
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

    // create_directory says false, without an error, when the name was taken.
    std::error_code error;

    do
        folder = temp.getChildFile ("zelbrin-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    while (! std::filesystem::create_directory (folder.getFullPathName().toStdString(), error) && ! error);
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

void writeAudio (const juce::File& file,
                 double sampleRate,
                 int numChannels,
                 int bitsPerSample,
                 juce::int64 numSamples,
                 const std::function<float (int, juce::int64)>& sample)
{
    file.deleteFile();
    auto format = formatFor (file);
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk()) << file.getFullPathName();

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(),
                                                                              sampleRate,
                                                                              static_cast<unsigned int> (numChannels),
                                                                              bitsPerSample,
                                                                              {},
                                                                              0));
    ASSERT_NE (writer, nullptr) << file.getFullPathName();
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

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
{
    writeAudio (file, sampleRate, audio.getNumChannels(), bitsPerSample, audio.getNumSamples(), [&] (int c, juce::int64 i)
                { return audio.getSample (c, static_cast<int> (i)); });
}

void writeSine (const juce::File& file, double sampleRate, int numChannels, int bitsPerSample, double seconds, double frequency)
{
    const auto length = static_cast<juce::int64> (seconds * sampleRate);
    writeAudio (file, sampleRate, numChannels, bitsPerSample, length, [=] (int, juce::int64 i)
                { return 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * static_cast<double> (i) / sampleRate)); });
}

AudioFile readAudio (const juce::File& file)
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
} // namespace testsupport
