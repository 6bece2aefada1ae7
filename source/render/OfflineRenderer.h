#pragma once

#include "PitchWheelTrack.h"
#include "RenderOptions.h"
#include "TrueLengthInput.h"

#include "processor/ZelbrinAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <string>

/** Runs ZelbrinAudioProcessor over an audio file, block by block, the way a
    host plays it: the same buses, parameters, prepareToPlay and processBlock,
    with pitch-wheel moves delivered in the blocks that hold their times.

    open() checks everything that can be refused before anything is written;
    render() then streams the file through the processor into a temporary file
    beside the output and renames it over the output only once it is complete.
    Both stop early, writing nothing, once a stop is requested. */
class OfflineRenderer
{
public:
    /** Exit statuses of the program. */
    enum ExitStatus
    {
        succeeded = 0,
        writeFailed = 1,
        badInput = 2,
        interrupted = 130
    };

    struct Outcome
    {
        int exitStatus = succeeded;
        juce::String message;
    };

    explicit OfflineRenderer (RenderOptions options);
    ~OfflineRenderer();

    /** Opens and checks the input, the output path, the state and MIDI files,
        and sets up the processor. Fails with badInput and a one-line message,
        or with interrupted once stopRequested becomes true. */
    Outcome open (const std::atomic<bool>& stopRequested);

    /** Renders, stopping early (and leaving the output untouched) once
        stopRequested becomes true. */
    Outcome render (const std::atomic<bool>& stopRequested);

    /** Remarks about the run that are not failures, such as a value clamped to its range. */
    const juce::StringArray& getNotes() const noexcept { return notes; }

    int getOutputBitDepth() const noexcept { return outputBitDepth; }
    juce::int64 getOutputLength() const noexcept { return outputLength; }

private:
    Outcome checkOutputPath();
    Outcome chooseOutputFormat();
    Outcome setUpProcessor (const std::atomic<bool>& stopRequested);
    Outcome loadState (const juce::File& file);
    Outcome interruption() const;
    Outcome createTemporaryFile();
    void removeLeftoverTemporaryFiles() const;

    const RenderOptions options;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<TrueLengthInput> audioInput;
    juce::AudioFormatReader* reader = nullptr; // the input's
    juce::AudioFormat* outputFormat = nullptr;
    int outputBitDepth = 0;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 outputLength = 0;
    juce::File temporary;
    std::string temporaryPath; // for the signal handler, while there is a temporary file
    std::unique_ptr<ZelbrinAudioProcessor> processor;
    PitchWheelTrack pitchWheel;
    bool hasPitchWheel = false;
    juce::StringArray notes;

    JUCE_DECLARE_NON_COPYABLE (OfflineRenderer)
};
