#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <optional>

/** Opens a WAV, AIFF or FLAC file for reading exactly the audio it holds.

    The framework's readers take the length in a file's header as given and
    read past the end of the file as silence. A recorder that crashed or
    streamed leaves that length at 0 or 0xFFFFFFFF, and a failed copy leaves a
    file shorter than its header says; read as given, such a file plays on in
    silence for as long as the header claims, or not at all.

    WAV (RIFF and RF64) and AIFF (AIFF and AIFC): the chunks are walked to the
    end of the file, whatever the RIFF or FORM size says, to find the format
    and the audio. The framework's reader is then shown a plain header that
    gives the audio's true length, followed by the audio itself, so none of the
    file's other chunks reach it. With several data chunks the last one counts,
    as it does for the framework's reader. FLAC: the decoder counts the samples
    the frames hold, and the framework's reader is held to that count. */
class TrueLengthInput
{
public:
    /** Reads the header of a file, or of any seekable stream of known length.
        Counting a FLAC file's samples reads it all; that stops, leaving no
        reader, as soon as stopRequested (if given) becomes true. */
    explicit TrueLengthInput (std::unique_ptr<juce::InputStream> source, const std::atomic<bool>* stopRequested = nullptr);
    ~TrueLengthInput();

    /** Null when the bytes are not a WAV, AIFF or FLAC file that can be read.
        Its lengthInSamples is the number of whole frames the file holds. */
    juce::AudioFormatReader* getReader() const noexcept { return reader.get(); }

    /** The length the header gives, in frames, or nothing when the header
        leaves it unset (0 or all ones, the mark of a file still being written). */
    std::optional<juce::int64> getClaimedLength() const noexcept { return claimedLength; }

    /** True once a read found less of the file than there was when it was
        opened: the file has changed since, or the disk failed. */
    bool hasFallenShort() const noexcept;

    /** For a WAV or AIFF file whose samples the framework's reader would
        give as silence (it decodes 8, 16, 24 and 32-bit integers and 32-bit
        floating point): what they are, such as "12-bit integer", and
        getReader() is null. Empty otherwise. */
    const juce::String& getUndecodableSamples() const noexcept { return undecodableSamples; }

private:
    class SplicedStream;

    void adopt (std::unique_ptr<SplicedStream> spliced, juce::AudioFormat& format);
    void openFlac (std::unique_ptr<juce::InputStream> source, const std::atomic<bool>* stopRequested);

    SplicedStream* stream = nullptr; // owned by the reader
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::optional<juce::int64> claimedLength;
    juce::String undecodableSamples;

    JUCE_DECLARE_NON_COPYABLE (TrueLengthInput)
};
