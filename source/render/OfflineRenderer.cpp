#include "OfflineRenderer.h"

#include "Duration.h"
#include "Platform.h"
#include "ProgressBar.h"

#include "processor/StateBlobGate.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace
{
OfflineRenderer::Outcome refuse (const juce::String& message)
{
    return { OfflineRenderer::badInput, message };
}

juce::String quotedPath (const juce::File& file)
{
    return file.getFullPathName().quoted();
}

// The temporary file's name: short whatever the output's, so that an output
// name as long as the file system allows still works.
const juce::String temporaryPrefix = ".zelbrin-render-";
const juce::String temporarySuffix = ".partial";
constexpr int temporaryDigits = 16;

// Earlier versions named it after the output: "." + name + ".partial-" + hex.
const juce::String earlierTemporaryInfix = ".partial-";

bool isHex (const juce::String& text, int shortest, int longest)
{
    return text.length() >= shortest && text.length() <= longest && text.containsOnly ("0123456789abcdef");
}

// Past any pause of a running render (a slow network file, a stopped job):
// a file unchanged for that long, that no running program holds, is one a
// killed run left behind.
const auto leftoverAge = juce::RelativeTime::hours (1);

/** A file stream that remembers the first write, flush or close that failed,
    so a full disk is reported instead of leaving a short file. The audio
    writer owns it and deletes it once its own header or trailer is written. */
class CheckedFileOutputStream final : public juce::FileOutputStream
{
public:
    CheckedFileOutputStream (const juce::File& target, std::shared_ptr<juce::Result> statusOut)
        : FileOutputStream (target)
        , finalStatus (std::move (statusOut))
    {
    }

    ~CheckedFileOutputStream() override
    {
        flush();

        if (getStatus().failed())
            record (getStatus());

        *finalStatus = firstFailure;
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (FileOutputStream::write (data, numBytes))
            return true;

        // A short write sets no error of its own: on a regular file it means
        // the disk is full or a file-size limit was reached.
        record (getStatus().failed() ? getStatus() : juce::Result::fail ("the disk is full or the file reached its size limit"));
        return false;
    }

private:
    void record (const juce::Result& failure)
    {
        if (firstFailure.wasOk())
            firstFailure = failure;
    }

    std::shared_ptr<juce::Result> finalStatus;
    juce::Result firstFailure = juce::Result::ok();
};

/** The note for a header that gives no length, or another than the file holds. */
juce::String describeLength (std::optional<juce::int64> claimed, juce::int64 held, double sampleRate)
{
    auto claimedText = claimed.has_value() ? formatDuration (*claimed, sampleRate) : juce::String();
    auto heldText = formatDuration (held, sampleRate);

    // Less than a millisecond apart: then the samples tell them apart.
    if (claimedText == heldText)
    {
        claimedText = juce::String (*claimed) + " samples";
        heldText = juce::String (held);
    }

    return (claimed.has_value() ? "header says " + claimedText : juce::String ("header gives no length"))
           + ", file holds " + heldText + "; rendering what it holds";
}

/** The bit depth nearest the input's that the output format can hold. */
int chooseBitDepth (juce::AudioFormat& format, int inputBits, bool inputIsFloat, bool wantFloat)
{
    const auto depths = format.getPossibleBitDepths();
    const auto isWav = format.getFormatName() == juce::WavAudioFormat().getFormatName();

    // JUCE's WAV writer stores 32-bit samples as IEEE floats.
    if (isWav && (wantFloat || inputIsFloat))
        return 32;

    if (depths.contains (inputBits))
        return inputBits;

    for (auto depth : depths)
        if (depth > inputBits)
            return depth;

    return depths.getLast();
}
} // namespace

OfflineRenderer::OfflineRenderer (RenderOptions o)
    : options (std::move (o))
{
    // Only the formats whose writers and readers are part of the build's promise.
    formatManager.registerFormat (new juce::WavAudioFormat(), true);
    formatManager.registerFormat (new juce::AiffAudioFormat(), false);
    formatManager.registerFormat (new juce::FlacAudioFormat(), false);
}

OfflineRenderer::~OfflineRenderer() = default;

OfflineRenderer::Outcome OfflineRenderer::open (const std::atomic<bool>& stopRequested)
{
    const auto& input = options.input;

    if (input.isDirectory())
        return refuse ("input " + quotedPath (input) + " is a folder, not an audio file");

    if (! input.existsAsFile())
        return refuse ("input file " + quotedPath (input) + " does not exist");

    {
        juce::FileInputStream probe (input);

        if (! probe.openedOk())
            return refuse ("cannot read input " + quotedPath (input) + ": " + probe.getStatus().getErrorMessage());
    }

    if (auto outcome = checkOutputPath(); outcome.exitStatus != succeeded)
        return outcome;

    // Recognised by content, whatever the file's extension says, and read
    // as long as it really is, whatever its header says.
    audioInput = std::make_unique<TrueLengthInput> (input.createInputStream(), &stopRequested);
    reader = audioInput->getReader();

    if (stopRequested.load())
        return interruption();

    if (const auto& samples = audioInput->getUndecodableSamples(); samples.isNotEmpty())
        return refuse (quotedPath (input) + " has " + samples + " samples, which cannot be read; convert it to 16, 24 or 32 bits");

    if (reader == nullptr)
        return refuse (quotedPath (input) + " is not a readable WAV, AIFF or FLAC file");

    numChannels = static_cast<int> (reader->numChannels);
    sampleRate = reader->sampleRate;

    if (numChannels != 1 && numChannels != 2)
        return refuse (quotedPath (input) + " has " + juce::String (numChannels)
                       + " channels; only mono and stereo files can be rendered");

    if (! std::isfinite (sampleRate) || sampleRate < 1000.0 || sampleRate > 1536000.0)
        return refuse (quotedPath (input) + " has an unusable sample rate (" + juce::String (sampleRate) + " Hz)");

    if (reader->lengthInSamples <= 0)
        return refuse (quotedPath (input) + " holds no audio");

    if (const auto claimed = audioInput->getClaimedLength(); claimed != reader->lengthInSamples)
        notes.add (describeLength (claimed, reader->lengthInSamples, sampleRate));

    if (auto outcome = chooseOutputFormat(); outcome.exitStatus != succeeded)
        return outcome;

    return setUpProcessor (stopRequested);
}

OfflineRenderer::Outcome OfflineRenderer::interruption() const
{
    return { interrupted, "interrupted; " + quotedPath (options.output) + " was not changed" };
}

OfflineRenderer::Outcome OfflineRenderer::checkOutputPath()
{
    const auto& output = options.output;
    const auto folder = output.getParentDirectory();

    if (! folder.isDirectory())
        return refuse ("output folder " + quotedPath (folder) + " does not exist");

    if (output.isDirectory())
        return refuse ("output " + quotedPath (output) + " is a folder");

    if (RenderPlatform::isSameFile (output, options.input))
        return refuse ("output " + quotedPath (output) + " is the input file; choose another name");

    outputFormat = formatManager.findFormatForFileExtension (output.getFileExtension());

    if (outputFormat == nullptr)
        return refuse ("unknown output format " + (output.getFileExtension().isEmpty() ? juce::String ("(no extension)") : output.getFileExtension().quoted())
                       + " for " + quotedPath (output) + "; use .wav, .aif, .aiff or .flac");

    if (! folder.hasWriteAccess())
        return refuse ("cannot write to output folder " + quotedPath (folder));

    return {};
}

OfflineRenderer::Outcome OfflineRenderer::chooseOutputFormat()
{
    const auto isWav = outputFormat->getFormatName() == juce::WavAudioFormat().getFormatName();

    if (options.floatOutput && ! isWav)
        return refuse ("--float needs a .wav output, not " + quotedPath (options.output));

    const auto inputBits = static_cast<int> (reader->bitsPerSample);
    outputBitDepth = chooseBitDepth (*outputFormat, inputBits, reader->usesFloatingPointData, options.floatOutput);

    if (isWav && outputBitDepth == 32 && inputBits == 32 && ! reader->usesFloatingPointData && ! options.floatOutput)
        notes.add ("the input has 32-bit integer samples; WAV output is written as 32-bit floating point");
    else if (outputBitDepth != inputBits && ! (options.floatOutput && isWav))
        notes.add ("the input has " + juce::String (inputBits) + "-bit " + (reader->usesFloatingPointData ? "floating-point " : "")
                   + "samples; " + outputFormat->getFormatName().upToFirstOccurrenceOf (" ", false, false) + " output is written with " + juce::String (outputBitDepth) + " bits");

    return {};
}

OfflineRenderer::Outcome OfflineRenderer::setUpProcessor (const std::atomic<bool>& stopRequested)
{
    processor = std::make_unique<ZelbrinAudioProcessor>();

    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);

    if (! processor->setBusesLayout (layout))
        return refuse ("the effect does not accept " + juce::String (numChannels) + "-channel audio");

    // The saved state first, so that options given on the command line override it.
    if (options.stateFile.has_value())
        if (auto outcome = loadState (*options.stateFile); outcome.exitStatus != succeeded)
            return outcome;

    if (stopRequested.load())
        return interruption();

    if (options.trackPitch)
        processor->setTrackPitch (true);

    for (const auto& [option, parameterID, value] : options.parameterValues)
    {
        auto* parameter = processor->apvts.getParameter (parameterID);
        jassert (parameter != nullptr);

        // As a knob does it: the value is snapped to the parameter's step and
        // clamped to its range by the parameter itself.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

        const auto& range = parameter->getNormalisableRange();

        if (value < range.start || value > range.end)
            notes.add (option + " " + juce::String (value) + " is outside " + juce::String (range.start) + " to "
                       + juce::String (range.end) + "; using " + parameter->getCurrentValueAsText());
    }

    if (options.midiFile.has_value())
    {
        const auto& file = *options.midiFile;

        // A pipe or a device may never end, and the moves are read from the file twice.
        if (file.existsAsFile() && ! RenderPlatform::isRegularFile (file))
            return refuse ("MIDI file " + quotedPath (file) + " is not a regular file (a device or a pipe); give a saved .mid file");

        const auto loaded = pitchWheel.load (file, sampleRate, &stopRequested);

        if (stopRequested.load())
            return interruption();

        if (loaded.failed())
            return refuse (loaded.getErrorMessage());

        hasPitchWheel = true;

        if (pitchWheel.getNumEvents() == 0)
            notes.add ("MIDI file " + quotedPath (*options.midiFile) + " holds no pitch-wheel moves");
    }

    const auto tail = options.addTail ? static_cast<juce::int64> (std::llround (processor->getTailLengthSeconds() * sampleRate)) : 0;
    outputLength = reader->lengthInSamples + tail;

    // What a host does before playing: rate and block size, then prepare.
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (sampleRate, options.blockSize);
    processor->prepareToPlay (sampleRate, options.blockSize);
    return {};
}

OfflineRenderer::Outcome OfflineRenderer::loadState (const juce::File& file)
{
    constexpr int largestStateFile = 1 << 20;

    if (! file.existsAsFile())
        return refuse ("state file " + quotedPath (file) + " does not exist");

    // A device or a pipe may never end, or never send anything.
    if (! RenderPlatform::isRegularFile (file))
        return refuse ("state file " + quotedPath (file) + " is not a regular file (a device or a pipe); give a file saved by the app");

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return refuse ("cannot read state file " + quotedPath (file) + ": " + stream.getStatus().getErrorMessage());

    // What the reads give, whatever size the file claims, and at most a byte
    // past the limit: enough to know it is over.
    juce::MemoryBlock blob (largestStateFile + 1);
    int size = 0;

    for (int got = 0; size < largestStateFile + 1 && (got = stream.read (static_cast<char*> (blob.getData()) + size, largestStateFile + 1 - size)) > 0;)
        size += got;

    if (stream.getStatus().failed())
        return refuse ("cannot read state file " + quotedPath (file) + ": " + stream.getStatus().getErrorMessage());

    if (size > largestStateFile)
        return refuse ("state file " + quotedPath (file) + " is over 1 MiB; a state saved by the app is under 1 KiB");

    blob.setSize (static_cast<size_t> (size));

    // The processor ignores a blob it cannot use; here that is a mistake
    // worth reporting. The gate reads it first, as the processor does.
    juce::String problem;
    const auto xml = StateBlobGate::parse (blob.getData(), size, &problem);
    const auto stateTag = processor->apvts.state.getType().toString();

    if (xml == nullptr)
        return refuse (quotedPath (file) + " is not a Zelbrin state file (or is damaged): " + problem);

    if (! xml->hasTagName (stateTag))
        return refuse (quotedPath (file) + " is not a Zelbrin state file: it holds <" + xml->getTagName() + ">, not <" + stateTag + ">");

    processor->setStateInformation (blob.getData(), size);
    return {};
}

void OfflineRenderer::removeLeftoverTemporaryFiles() const
{
    // What runs killed before they could clean up left (SIGKILL, a crash, a
    // power cut): only the renderer's own names, and of those only what
    // removeIfAbandoned finds safe to remove.
    const auto earlierPrefix = "." + options.output.getFileName() + earlierTemporaryInfix;

    for (const auto& entry : juce::RangedDirectoryIterator (options.output.getParentDirectory(), false, ".*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        const auto isOurs = (name.startsWith (temporaryPrefix) && name.endsWith (temporarySuffix)
                             && isHex (name.substring (temporaryPrefix.length(), name.length() - temporarySuffix.length()), temporaryDigits, temporaryDigits))
                            || (name.startsWith (earlierPrefix) && isHex (name.substring (earlierPrefix.length()), 1, temporaryDigits));

        if (isOurs)
            RenderPlatform::removeIfAbandoned (entry.getFile(), leftoverAge);
    }
}

OfflineRenderer::Outcome OfflineRenderer::createTemporaryFile()
{
    // Hidden, beside the output (same file system, so the final rename is atomic).
    for (int attempt = 0;; ++attempt)
    {
        const auto digits = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', temporaryDigits);
        temporary = options.output.getSiblingFile (temporaryPrefix + digits + temporarySuffix);

        // Known to the signal handler before the file exists, so that there
        // is never a moment when the file is there and the handler would
        // leave it.
        temporaryPath = temporary.getFullPathName().toStdString();
        RenderPlatform::setPartialFile (temporaryPath.c_str());
        const auto created = RenderPlatform::createFileInUse (temporary);

        if (created.wasOk())
            return {};

        RenderPlatform::setPartialFile (nullptr);

        // Taken by another run: another name.
        if (! temporary.exists() || attempt == 100)
            return { writeFailed, "cannot create " + quotedPath (temporary) + ": " + created.getErrorMessage() };
    }
}

OfflineRenderer::Outcome OfflineRenderer::render (const std::atomic<bool>& stopRequested)
{
    jassert (processor != nullptr);

    removeLeftoverTemporaryFiles();

    if (auto outcome = createTemporaryFile(); outcome.exitStatus != succeeded)
        return outcome;

    // Whatever happens below, a partial file never stays behind.
    struct RemoveOnExit
    {
        const juce::File& file;

        ~RemoveOnExit()
        {
            file.deleteFile();
            RenderPlatform::setPartialFile (nullptr);
        }
    } removeOnExit { temporary };

    const auto writeStatus = std::make_shared<juce::Result> (juce::Result::ok());
    auto stream = std::make_unique<CheckedFileOutputStream> (temporary, writeStatus);

    if (! stream->openedOk())
        return { writeFailed, "cannot write " + quotedPath (temporary) + ": " + stream->getStatus().getErrorMessage() };

    constexpr int flacCompressionLevel = 5;
    std::unique_ptr<juce::AudioFormatWriter> writer (outputFormat->createWriterFor (stream.get(),
                                                                                    sampleRate,
                                                                                    static_cast<unsigned int> (numChannels),
                                                                                    outputBitDepth,
                                                                                    {},
                                                                                    flacCompressionLevel));

    if (writer == nullptr)
        return { writeFailed, "cannot write " + juce::String (outputBitDepth) + "-bit " + outputFormat->getFormatName().upToFirstOccurrenceOf (" ", false, false) + " at " + juce::String (sampleRate) + " Hz to " + quotedPath (options.output) };

    stream.release(); // the writer owns it now

    const auto blockSize = options.blockSize;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (256);

    ProgressBar progress (outputLength, sampleRate);
    Outcome outcome;

    for (juce::int64 position = 0; position < outputLength; position += blockSize)
    {
        if (stopRequested.load())
        {
            outcome = interruption();
            break;
        }

        const auto numSamples = static_cast<int> (juce::jmin<juce::int64> (blockSize, outputLength - position));

        // The last block may be shorter, as a host's can be; past the input's
        // end the reader gives silence, which is the tail.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, numSamples);

        if (! reader->read (block.getArrayOfWritePointers(), numChannels, position, numSamples) || audioInput->hasFallenShort())
        {
            outcome = refuse ("cannot read " + quotedPath (options.input) + " at " + formatDuration (position, sampleRate)
                              + "; the file has changed or is damaged");
            break;
        }

        if (hasPitchWheel)
        {
            pitchWheel.fillBlock (position, numSamples, midi);

            if (pitchWheel.hasFallenShort())
            {
                outcome = refuse ("cannot read MIDI file " + quotedPath (*options.midiFile) + " at " + formatDuration (position, sampleRate)
                                  + "; the file has changed or is damaged");
                break;
            }
        }

        processor->processBlock (block, midi);

        if (! writer->writeFromAudioSampleBuffer (block, 0, numSamples))
        {
            outcome = { writeFailed, "writing " + quotedPath (options.output) + " failed" };
            break;
        }

        progress.update (position + numSamples);
    }

    progress.finish();
    writer.reset(); // writes the header or trailer and closes the file

    // The stream's own error, if any, says why (a full disk, a size limit).
    if (writeStatus->failed() && (outcome.exitStatus == succeeded || outcome.exitStatus == writeFailed))
        return { writeFailed, "writing " + quotedPath (options.output) + " failed: " + writeStatus->getErrorMessage() };

    if (outcome.exitStatus != succeeded)
        return outcome;

    if (const auto moved = RenderPlatform::replaceFile (temporary, options.output); moved.failed())
        return { writeFailed, "cannot rename " + quotedPath (temporary) + " to " + quotedPath (options.output) + ": " + moved.getErrorMessage() };

    return {};
}
