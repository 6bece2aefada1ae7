#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string>

namespace testsupport
{
/** A folder of its own for one test, removed with everything in it at the end. */
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    std::string path (const juce::String& name) const { return file (name).getFullPathName().toStdString(); }
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ScratchFolder)
};

/** Writes an audio file whose samples come from sample (channel, index). The
    format follows the extension (.wav, .aif/.aiff, .flac); 32 bits in WAV
    means floating point. */
void writeAudio (const juce::File& file,
                 double sampleRate,
                 int numChannels,
                 int bitsPerSample,
                 juce::int64 numSamples,
                 const std::function<float (int, juce::int64)>& sample);

/** Writes a buffer as an audio file (32-bit floating point in WAV). */
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample = 32);

/** A sine of amplitude 0.5 on every channel. */
void writeSine (const juce::File& file, double sampleRate, int numChannels, int bitsPerSample, double seconds, double frequency);

struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::String formatName;
};

/** Reads a WAV, AIFF or FLAC file whole; no samples when it cannot be read. */
AudioFile readAudio (const juce::File& file);
} // namespace testsupport
