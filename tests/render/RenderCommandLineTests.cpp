#include "RenderTestSupport.h"

#include "processor/ZelbrinAudioProcessor.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

TEST (RenderCommandLine, HelpAndVersion)
{
    const auto help = runRenderer ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.startsWith ("Usage: zelbrin-render IN OUT")) << help.output;

    for (const auto* option : { "--bend", "--range", "--fine", "--mix", "--smooth", "--state", "--track-pitch", "--midi", "--block", "--no-tail", "--float" })
        EXPECT_TRUE (help.output.contains (option)) << option;

    const auto version = runRenderer ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.output, juce::String (ZELBRIN_VERSION) + "\n");
    EXPECT_EQ (version.output, "1.2.0\n");
}

//==============================================================================
namespace
{
struct BadInputCase
{
    const char* name;
    const char* expectedMessage;
    // Prepares the folder (which already holds a good "in.wav") and returns
    // the arguments and the output path the run must leave alone.
    std::function<std::pair<juce::StringArray, juce::File> (const ScratchFolder&)> setUp;
    bool outputCanPreExist = true;
};

std::pair<juce::StringArray, juce::File> usual (const ScratchFolder& folder, juce::StringArray extra = {})
{
    const auto output = folder.file ("out.wav");
    juce::StringArray arguments { folder.file ("in.wav").getFullPathName(), output.getFullPathName() };
    arguments.addArray (extra);
    return { arguments, output };
}

std::pair<juce::StringArray, juce::File> withInput (const juce::File& input, const ScratchFolder& folder)
{
    const auto output = folder.file ("out.wav");
    return { { input.getFullPathName(), output.getFullPathName() }, output };
}

void writeText (const juce::File& file, const char* text)
{
    ASSERT_TRUE (file.replaceWithText (text));
}

/** A state file as the app saves one: the framework's header, the text and a zero byte. */
void writeStateFile (const juce::File& file, const std::string& text)
{
    juce::MemoryOutputStream blob;
    blob.writeInt (0x21324356);
    blob.writeInt (static_cast<int> (text.size() + 1));
    blob.write (text.data(), text.size());
    blob.writeByte (0);
    ASSERT_TRUE (file.replaceWithData (blob.getData(), blob.getDataSize()));
}

/** A mono 48 kHz file of 0.1 s with samples of a depth that its format
    allows but the framework's readers cannot decode; WAV or AIFF by its
    extension. */
void writeUndecodableDepth (const juce::File& file, int bits, bool isFloat = false)
{
    const auto bytesPerSample = (bits + 7) / 8;
    const auto frames = 4800;
    juce::MemoryBlock audio (static_cast<size_t> (frames * bytesPerSample));
    juce::Random (1).fillBitsRandomly (audio.getData(), audio.getSize());
    const auto audioSize = static_cast<int> (audio.getSize());

    juce::MemoryOutputStream out;

    if (file.hasFileExtension ("wav"))
    {
        out.write ("RIFF", 4);
        out.writeInt (4 + 24 + 8 + audioSize);
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (isFloat ? 3 : 1);
        out.writeShort (1);
        out.writeInt (48000);
        out.writeInt (48000 * bytesPerSample);
        out.writeShort (static_cast<short> (bytesPerSample));
        out.writeShort (static_cast<short> (bits));
        out.write ("data", 4);
        out.writeInt (audioSize);
    }
    else
    {
        // 48 kHz as an 80-bit extended number.
        const unsigned char rate[] { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
        out.write ("FORM", 4);
        out.writeIntBigEndian (4 + 26 + 16 + audioSize);
        out.write ("AIFFCOMM", 8);
        out.writeIntBigEndian (18);
        out.writeShortBigEndian (1);
        out.writeIntBigEndian (frames);
        out.writeShortBigEndian (static_cast<short> (bits));
        out.write (rate, sizeof (rate));
        out.write ("SSND", 4);
        out.writeIntBigEndian (8 + audioSize);
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
    }

    out << audio;
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

void makePipe (const juce::File& file)
{
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
}

/** Every file and folder below a folder, hidden ones included, with its
    bytes (a pipe or device with none: reading could wait for ever). */
std::map<juce::String, std::vector<char>> snapshotFolder (const juce::File& folder)
{
    std::map<juce::String, std::vector<char>> contents;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        juce::MemoryBlock data;
        struct stat info = {};

        if (::stat (entry.getFile().getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
            entry.getFile().loadFileAsData (data);

        const auto* bytes = static_cast<const char*> (data.getData());
        contents[entry.getFile().getRelativePathFrom (folder)] = std::vector<char> (bytes, bytes + data.getSize());
    }

    return contents;
}

const BadInputCase badInputCases[] {
    { "MissingInput", "does not exist", [] (const ScratchFolder& f)
      { return withInput (f.file ("absent.wav"), f); } },
    { "InputIsAFolder", "is a folder", [] (const ScratchFolder& f)
      {
    f.file ("takes").createDirectory();
    return withInput (f.file ("takes"), f);
     } },
    { "InputIsNotAudio", "is not a readable WAV, AIFF or FLAC file", [] (const ScratchFolder& f)
      {
    writeText (f.file ("notes.wav"), "these are not samples\n");
    return withInput (f.file ("notes.wav"), f);
     } },
    { "InputIsTruncated", "is not a readable WAV, AIFF or FLAC file", [] (const ScratchFolder& f)
      {
    juce::MemoryBlock data;
    f.file ("in.wav").loadFileAsData (data);
    f.file ("cut.wav").replaceWithData (data.getData(), 20);
    return withInput (f.file ("cut.wav"), f);
     } },
    { "InputIsUnreadable", "cannot read input", [] (const ScratchFolder& f)
      {
    f.file ("in.wav").setReadOnly (true);
    ::chmod (f.file ("in.wav").getFullPathName().toRawUTF8(), 0);
    return usual (f);
     } },
    { "InputHas12BitSamples", "has 12-bit integer samples, which cannot be read", [] (const ScratchFolder& f)
      {
    writeUndecodableDepth (f.file ("odd.wav"), 12);
    return withInput (f.file ("odd.wav"), f);
     } },
    { "AiffInputHas20BitSamples", "has 20-bit integer samples, which cannot be read", [] (const ScratchFolder& f)
      {
    writeUndecodableDepth (f.file ("odd.aif"), 20);
    return withInput (f.file ("odd.aif"), f);
     } },
    { "InputHas33BitSamples", "has 33-bit integer samples, which cannot be read", [] (const ScratchFolder& f)
      {
    writeUndecodableDepth (f.file ("odd.wav"), 33);
    return withInput (f.file ("odd.wav"), f);
     } },
    { "InputHas64BitFloatingPointSamples", "has 64-bit floating-point samples, which cannot be read", [] (const ScratchFolder& f)
      {
    writeUndecodableDepth (f.file ("odd.wav"), 64, true);
    return withInput (f.file ("odd.wav"), f);
     } },
    { "InputHasFourChannels", "only mono and stereo", [] (const ScratchFolder& f)
      {
    writeAudio (f.file ("quad.wav"), 48000.0, 4, 16, 4800, [] (int, juce::int64)
                { return 0.1f; });
    return withInput (f.file ("quad.wav"), f);
     } },
    { "UnknownOutputFormat", "unknown output format \".mp3\"", [] (const ScratchFolder& f)
      {
    const auto output = f.file ("out.mp3");
    return std::pair { juce::StringArray { f.file ("in.wav").getFullPathName(), output.getFullPathName() }, output };
     } },
    { "OutputWithoutExtension", "unknown output format", [] (const ScratchFolder& f)
      {
    const auto output = f.file ("out");
    return std::pair { juce::StringArray { f.file ("in.wav").getFullPathName(), output.getFullPathName() }, output };
     } },
    { "OutputFolderMissing", "output folder", [] (const ScratchFolder& f)
      {
    const auto output = f.file ("missing/out.wav");
    return std::pair { juce::StringArray { f.file ("in.wav").getFullPathName(), output.getFullPathName() }, output };
     },
      false },
    { "OutputIsAFolder", "is a folder", [] (const ScratchFolder& f)
      {
    const auto output = f.file ("renders.wav");
    output.createDirectory();
    return std::pair { juce::StringArray { f.file ("in.wav").getFullPathName(), output.getFullPathName() }, output };
     },
      false },
    { "OutputIsTheInput", "is the input file", [] (const ScratchFolder& f)
      {
    const auto input = f.file ("in.wav");
    return std::pair { juce::StringArray { input.getFullPathName(), input.getFullPathName() }, input };
     },
      false },
    { "OutputIsTheInputThroughALink", "is the input file", [] (const ScratchFolder& f)
      {
    const auto link = f.file ("link.wav");
    f.file ("in.wav").createSymbolicLink (link, true);
    return std::pair { juce::StringArray { f.file ("in.wav").getFullPathName(), link.getFullPathName() }, f.file ("in.wav") };
     },
      false },
    { "BendIsNotANumber", "--bend needs a number, not \"up\"", [] (const ScratchFolder& f)
      { return usual (f, { "--bend", "up" }); } },
    { "RangeHasTrailingText", "--range needs a number, not \"12st\"", [] (const ScratchFolder& f)
      { return usual (f, { "--range", "12st" }); } },
    { "MixIsNotFinite", "--mix needs a number", [] (const ScratchFolder& f)
      { return usual (f, { "--mix=nan" }); } },
    { "SmoothHasNoValue", "--smooth needs a number", [] (const ScratchFolder& f)
      { return usual (f, { "--smooth" }); } },
    { "BlockIsZero", "--block must be a whole number", [] (const ScratchFolder& f)
      { return usual (f, { "--block", "0" }); } },
    { "BlockIsFractional", "--block must be a whole number", [] (const ScratchFolder& f)
      { return usual (f, { "--block", "12.5" }); } },
    { "UnknownOption", "unknown option --pitch", [] (const ScratchFolder& f)
      { return usual (f, { "--pitch", "2" }); } },
    { "FlagGivenAValue", "--no-tail takes no value", [] (const ScratchFolder& f)
      { return usual (f, { "--no-tail=yes" }); } },
    { "TrackPitchGivenAValue", "--track-pitch takes no value", [] (const ScratchFolder& f)
      { return usual (f, { "--track-pitch=1" }); } },
    { "TrackPitchWithOneDash", "-track-pitch: options start with two dashes; did you mean --track-pitch?", [] (const ScratchFolder& f)
      { return usual (f, { "-track-pitch" }); } },
    { "OptionWithOneDash", "-bend: options start with two dashes; did you mean --bend?", [] (const ScratchFolder& f)
      { return usual (f, { "-bend", "1" }); } },
    { "OptionWithOneDashAndValue", "-range: options start with two dashes; did you mean --range?", [] (const ScratchFolder& f)
      { return usual (f, { "-range=12" }); } },
    { "OnlyOneFile", "expected an input and an output file", [] (const ScratchFolder& f)
      { return std::pair { juce::StringArray { f.file ("in.wav").getFullPathName() }, f.file ("out.wav") }; } },
    { "MissingStateFile", "does not exist", [] (const ScratchFolder& f)
      { return usual (f, { "--state", f.file ("absent.zelbrin").getFullPathName() }); } },
    { "CorruptStateFile", "is not a Zelbrin state file", [] (const ScratchFolder& f)
      {
    writeText (f.file ("garbage.state"), "VC2!garbage that is not a state");
    return usual (f, { "--state", f.file ("garbage.state").getFullPathName() });
     } },
    { "StateFileOfAnotherKind", "is not a Zelbrin state file", [] (const ScratchFolder& f)
      {
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("PRESET"), blob);
    f.file ("other.state").replaceWithData (blob.getData(), blob.getSize());
    return usual (f, { "--state", f.file ("other.state").getFullPathName() });
     } },
    { "StateFileNestedTensOfThousandsDeep", "its elements are nested more than 256 levels deep", [] (const ScratchFolder& f)
      {
    // Deep enough to overflow the stack of the framework's recursive parser,
    // with "/>" in every attribute value to hide the depth from a count of
    // characters.
    std::string text = "<STATE>";

    for (int i = 0; i < 50000; ++i)
        text += "<a v=\"/>\">";

    writeStateFile (f.file ("deep.state"), text);
    return usual (f, { "--state", f.file ("deep.state").getFullPathName() });
     } },
    { "StateFileTheParserWouldHangOn", "processing instruction inside an element", [] (const ScratchFolder& f)
      {
    writeStateFile (f.file ("hang.state"), "<?xml version=\"1.0\"?><STATE><?pi?>text</STATE>");
    return usual (f, { "--state", f.file ("hang.state").getFullPathName() });
     } },
    { "StateFileIsADevice", "is not a regular file", [] (const ScratchFolder& f)
      { return usual (f, { "--state", "/dev/zero" }); } },
    { "StateFileIsAPipeNobodyWritesTo", "is not a regular file", [] (const ScratchFolder& f)
      {
    makePipe (f.file ("live.state"));
    return usual (f, { "--state", f.file ("live.state").getFullPathName() });
     } },
    { "StateFileOverOneMebibyte", "is over 1 MiB", [] (const ScratchFolder& f)
      {
    writeStateFile (f.file ("huge.state"), "<STATE>" + std::string (1 << 20, ' ') + "</STATE>");
    return usual (f, { "--state", f.file ("huge.state").getFullPathName() });
     } },
    { "MidiFileIsADevice", "is not a regular file", [] (const ScratchFolder& f)
      { return usual (f, { "--midi", "/dev/zero" }); } },
    { "MidiFileIsAPipeNobodyWritesTo", "is not a regular file", [] (const ScratchFolder& f)
      {
    makePipe (f.file ("live.mid"));
    return usual (f, { "--midi", f.file ("live.mid").getFullPathName() });
     } },
    { "MissingMidiFile", "does not exist", [] (const ScratchFolder& f)
      { return usual (f, { "--midi", f.file ("absent.mid").getFullPathName() }); } },
    { "CorruptMidiFile", "is not a valid Standard MIDI File", [] (const ScratchFolder& f)
      {
    writeText (f.file ("garbage.mid"), "MThd but nothing sensible follows");
    return usual (f, { "--midi", f.file ("garbage.mid").getFullPathName() });
     } },
    { "TruncatedMidiFile", "is not a valid Standard MIDI File", [] (const ScratchFolder& f)
      {
    writeMidi (f.file ("full.mid"), { { { 0, 1, 8192 }, { 720, 1, 16383 } } });
    juce::MemoryBlock data;
    f.file ("full.mid").loadFileAsData (data);
    f.file ("cut.mid").replaceWithData (data.getData(), data.getSize() - 7);
    return usual (f, { "--midi", f.file ("cut.mid").getFullPathName() });
     } },
    { "FloatIntoFlac", "--float needs a .wav output", [] (const ScratchFolder& f)
      {
    const auto output = f.file ("out.flac");
    return std::pair { juce::StringArray { f.file ("in.wav").getFullPathName(), output.getFullPathName(), "--float" }, output };
     } },
    };

class RenderBadInput : public ::testing::TestWithParam<BadInputCase>
{
};
} // namespace

TEST_P (RenderBadInput, ExplainsInOneLineAndLeavesTheOutputAlone)
{
    const auto& testCase = GetParam();

    // Permissions do not stop root: then the renderer runs as "nobody".
    const auto asNobody = juce::String (testCase.name) == "InputIsUnreadable" && ::geteuid() == 0;

    if (asNobody && runRenderer ({ "--version" }, true).exitCode != 0)
        GTEST_SKIP() << "cannot run the renderer as nobody here";

    // Once with no output yet, once with an existing output that must survive.
    for (const auto preExisting : { false, true })
    {
        if (preExisting && ! testCase.outputCanPreExist)
            continue;

        SCOPED_TRACE (preExisting ? "output exists" : "no output yet");
        ScratchFolder folder;
        writeSine (folder.file ("in.wav"), 48000.0, 2, 16, 0.25, 440.0);

        const auto [arguments, output] = testCase.setUp (folder);

        if (preExisting)
        {
            ASSERT_TRUE (output.replaceWithText ("an earlier render that must not be lost"));
        }

        // Bad input is refused before any work, so at once: a state file the
        // framework's parser would hang on must not hang the program.
        const auto before = snapshotFolder (folder.get());
        const auto result = runRenderer (arguments, asNobody, 30000);

        EXPECT_EQ (result.exitCode, 2);
        EXPECT_TRUE (result.output.startsWith ("zelbrin-render: ")) << result.output;
        EXPECT_TRUE (result.output.contains (testCase.expectedMessage)) << result.output;
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << result.output;

        // Nothing created, nothing changed, no partial file left behind.
        EXPECT_TRUE (snapshotFolder (folder.get()) == before);

        if (! preExisting && testCase.outputCanPreExist)
        {
            EXPECT_FALSE (output.exists());
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, RenderBadInput, ::testing::ValuesIn (badInputCases), [] (const auto& row)
                          { return std::string (row.param.name); });

//==============================================================================
namespace
{
struct FormatCase
{
    const char* input;
    int inputBits;
    int channels;
    double sampleRate;
    const char* output;
    const char* extraOption; // or nullptr
    int expectedBits;
    bool expectedFloat;
};

const FormatCase formatCases[] {
    { "in.wav", 16, 1, 48000.0, "out.wav", nullptr, 16, false },
    { "in.wav", 24, 2, 44100.0, "out.flac", nullptr, 24, false },
    { "in.wav", 32, 2, 96000.0, "out.wav", nullptr, 32, true },
    { "in.wav", 16, 2, 48000.0, "out.wav", "--float", 32, true },
    { "in.wav", 32, 1, 48000.0, "out.aiff", nullptr, 24, false },
    { "in.aif", 16, 1, 22050.0, "out.aif", nullptr, 16, false },
    { "in.flac", 16, 2, 48000.0, "out.wav", "--no-tail", 16, false },
    { "in.wav", 8, 1, 8000.0, "out.flac", nullptr, 16, false },
    { "take.dat", 24, 2, 48000.0, "out.wav", nullptr, 24, false },
};

class RenderFormats : public ::testing::TestWithParam<FormatCase>
{
};
} // namespace

TEST_P (RenderFormats, KeepRateChannelsAndDepth)
{
    const auto& testCase = GetParam();
    ScratchFolder folder;

    // A file with a misleading extension is still recognised by its content.
    const auto input = folder.file (testCase.input);
    const auto writtenAs = input.hasFileExtension ("dat") ? folder.file ("source.wav") : input;
    writeSine (writtenAs, testCase.sampleRate, testCase.channels, testCase.inputBits, 0.5, 440.0);
    writtenAs.moveFileTo (input);

    juce::StringArray arguments { input.getFullPathName(), folder.file (testCase.output).getFullPathName() };

    if (testCase.extraOption != nullptr)
        arguments.add (testCase.extraOption);

    const auto result = runRenderer (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Quiet, apart from notes such as a depth the output format cannot hold.
    for (const auto& line : juce::StringArray::fromLines (result.output.trimEnd()))
        EXPECT_TRUE (line.isEmpty() || line.startsWith ("zelbrin-render: note: ")) << line;

    const auto rendered = readAudio (folder.file (testCase.output));
    const auto inputLength = static_cast<int> (0.5 * testCase.sampleRate);
    const auto tail = juce::String (testCase.extraOption) == "--no-tail" ? 0 : juce::roundToInt (0.1 * testCase.sampleRate);

    EXPECT_EQ (rendered.sampleRate, testCase.sampleRate);
    EXPECT_EQ (rendered.samples.getNumChannels(), testCase.channels);
    EXPECT_EQ (rendered.bitsPerSample, testCase.expectedBits);
    EXPECT_EQ (rendered.isFloat, testCase.expectedFloat);
    EXPECT_EQ (rendered.samples.getNumSamples(), inputLength + tail);
    EXPECT_GT (rendered.samples.getMagnitude (0, rendered.samples.getNumSamples()), 0.3f) << "the effect's output is audible";
}

INSTANTIATE_TEST_SUITE_P (Cases, RenderFormats, ::testing::ValuesIn (formatCases), [] (const auto& row)
                          {
                              const auto& c = row.param;
                              return (juce::String (c.input).replaceCharacter ('.', '_') + "_" + juce::String (c.inputBits) + "bit_"
                                      + juce::String (c.channels) + "ch_" + juce::String (juce::roundToInt (c.sampleRate)) + "_to_"
                                      + juce::String (c.output).replaceCharacter ('.', '_')
                                      + (c.extraOption != nullptr ? juce::String (c.extraOption).removeCharacters ("-").replaceCharacter ('-', '_') : juce::String()))
                                  .toStdString(); });

//==============================================================================
// The progress bar is for people at a terminal, and only when there is time to watch it.
TEST (RenderCommandLine, ProgressBarOnlyOnATerminalForLongFiles)
{
    if (! juce::File ("/usr/bin/script").existsAsFile())
        GTEST_SKIP() << "script(1) is needed to give the renderer a terminal";

    ScratchFolder folder;
    writeSine (folder.file ("short.wav"), 8000.0, 1, 16, 3.0, 440.0);
    writeSine (folder.file ("long.wav"), 8000.0, 1, 16, 8.0, 440.0);

    // The same audio from a recorder that never filled in the length.
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (folder.file ("long.wav").loadFileAsData (bytes));
        const std::string_view header (static_cast<const char*> (bytes.getData()), 256);
        const auto data = header.find ("data");
        ASSERT_NE (data, std::string_view::npos);
        bytes.copyFrom ("\xff\xff\xff\xff", static_cast<int> (data) + 4, 4);
        ASSERT_TRUE (folder.file ("unfinished.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    const auto onTerminal = [&] (const char* input)
    {
        const auto command = juce::String (ZELBRIN_RENDER_PATH).quoted ('\'') + " " + folder.file (input).getFullPathName().quoted ('\'')
                             + " " + folder.file ("out.wav").getFullPathName().quoted ('\'');
        return runProgram ({ "script", "-qec", command.toStdString(), "/dev/null" }, {}, 60.0).output;
    };

    const auto longOutput = onTerminal ("long.wav");
    EXPECT_TRUE (longOutput.contains ("100.0%")) << longOutput;
    EXPECT_TRUE (longOutput.contains ("0:08.100 of 0:08.100")) << longOutput;

    // The bar follows the audio there is, not the header.
    const auto unfinishedOutput = onTerminal ("unfinished.wav");
    EXPECT_TRUE (unfinishedOutput.contains ("100.0%  0:08.100 of 0:08.100")) << unfinishedOutput;

    EXPECT_FALSE (onTerminal ("short.wav").contains ("%"));

    // Not a terminal: nothing at all, however long the file.
    const auto piped = runRenderer ({ folder.file ("long.wav").getFullPathName(), folder.file ("out.wav").getFullPathName() });
    EXPECT_EQ (piped.exitCode, 0);
    EXPECT_TRUE (piped.output.isEmpty()) << piped.output;
}

//==============================================================================
namespace
{
/** The hidden files renders into the folder write before they rename them. */
juce::Array<juce::File> partialOutputs (const ScratchFolder& folder)
{
    return folder.get().findChildFiles (juce::File::findFiles, false, ".zelbrin-render-*.partial");
}

/** Waits up to 10 s for a render into the folder to have started writing. */
bool waitUntilTheRenderIsUnderWay (const ScratchFolder& folder)
{
    for (int i = 0; i < 10000 && partialOutputs (folder).size() != 1; ++i)
        juce::Thread::sleep (1);

    return partialOutputs (folder).size() == 1;
}

/** A field of /proc/PID/status, such as "SigCgt" or "State". */
juce::String processStatus (pid_t pid, const char* field)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    return status.fromFirstOccurrenceOf (juce::String (field) + ":", false, false).trim().upToFirstOccurrenceOf ("\n", false, false);
}

/** True once the process has its own handler for the signal. */
bool catchesSignal (pid_t pid, int signalNumber)
{
    return ((processStatus (pid, "SigCgt").getHexValue64() >> (signalNumber - 1)) & 1) != 0;
}

struct LongRender
{
    std::unique_ptr<Subprocess> process;
    std::map<juce::String, std::vector<char>> before; // the folder before it started
};

/** Starts a render slow enough to be caught in the act (ten minutes of audio
    in one-sample blocks) over an earlier output that must survive, and
    waits until it writes its partial file. */
LongRender startLongRender (const ScratchFolder& folder)
{
    writeSine (folder.file ("long.wav"), 8000.0, 1, 16, 600.0, 440.0);
    EXPECT_TRUE (folder.file ("out.wav").replaceWithText ("an earlier render that must not be lost"));

    LongRender render;
    render.before = snapshotFolder (folder.get());
    render.process = std::make_unique<Subprocess> (std::vector<std::string> { ZELBRIN_RENDER_PATH, folder.path ("long.wav"), folder.path ("out.wav"), "--block", "1" });
    EXPECT_TRUE (waitUntilTheRenderIsUnderWay (folder));
    return render;
}
} // namespace

// Stopping a render halfway (Ctrl-C, a killed job) keeps the old output and
// leaves no partial file behind.
TEST (RenderCommandLine, InterruptedRenderLeavesTheOutputAlone)
{
    ScratchFolder folder;
    const auto render = startLongRender (folder);

    render.process->signal (SIGTERM);

    EXPECT_EQ (render.process->waitForExit (60.0), 130) << "still running a minute after SIGTERM";
    EXPECT_EQ (render.process->getTerminatingSignal(), 0);
    EXPECT_TRUE (snapshotFolder (folder.get()) == render.before);
}

// While the program waits (here for a named pipe that nobody writes) its loop
// cannot notice a request to stop; a second request ends it at once, as that
// signal ends a program by default.
TEST (RenderCommandLine, SecondStopRequestEndsAWaitingRenderAtOnce)
{
    ScratchFolder folder;
    const auto pipe = folder.file ("in.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    Subprocess render ({ ZELBRIN_RENDER_PATH, pipe.getFullPathName().toStdString(), folder.path ("out.wav") });

    for (int i = 0; i < 3000 && ! (catchesSignal (render.getPid(), SIGTERM) && catchesSignal (render.getPid(), SIGINT)); ++i)
        juce::Thread::sleep (10);

    render.signal (SIGTERM);
    juce::Thread::sleep (500);
    ASSERT_TRUE (render.isRunning()) << "the first request ended it";

    render.signal (SIGINT);
    ASSERT_NE (render.waitForExit (10.0), -1) << "still running 10 s after a second request to stop";
    EXPECT_EQ (render.getTerminatingSignal(), SIGINT);
    EXPECT_FALSE (folder.file ("out.wav").exists());
}

// Two requests at once in the middle of a render end it before its loop can
// clean up; the signal handler then removes the partial file itself.
TEST (RenderCommandLine, SecondStopRequestMidRenderLeavesTheOutputAlone)
{
    ScratchFolder folder;
    const auto render = startLongRender (folder);
    const auto pid = render.process->getPid();

    // Stopped, the program collects both signals; resumed, it runs both
    // handlers before its own code.
    render.process->signal (SIGSTOP);

    for (int i = 0; i < 1000 && ! processStatus (pid, "State").startsWith ("T"); ++i)
        juce::Thread::sleep (10);

    ASSERT_TRUE (processStatus (pid, "State").startsWith ("T"));
    render.process->signal (SIGTERM);
    render.process->signal (SIGINT);
    render.process->signal (SIGCONT);

    ASSERT_NE (render.process->waitForExit (10.0), -1) << "still running 10 s after two requests to stop";
    EXPECT_NE (render.process->getTerminatingSignal(), 0);
    EXPECT_TRUE (snapshotFolder (folder.get()) == render.before);
}

// An input that shrinks while it is rendered (rewritten by another program,
// or a failing disk) is reported, not padded with silence, and the old
// output survives.
TEST (RenderCommandLine, InputCutShortDuringTheRenderIsReported)
{
    for (const auto* name : { "long.wav", "long.flac" })
    {
        SCOPED_TRACE (name);
        ScratchFolder folder;
        const auto input = folder.file (name);
        writeSine (input, 8000.0, 1, 16, 60.0, 440.0);
        ASSERT_TRUE (folder.file ("out.wav").replaceWithText ("an earlier render that must not be lost"));

        // One-sample blocks make the render slow enough (seconds) to be caught in the act.
        Subprocess render ({ ZELBRIN_RENDER_PATH, input.getFullPathName().toStdString(), folder.path ("out.wav"), "--block", "1" });

        EXPECT_TRUE (waitUntilTheRenderIsUnderWay (folder));
        ASSERT_EQ (::truncate (input.getFullPathName().toRawUTF8(), 1000), 0);

        EXPECT_EQ (render.waitForExit (60.0), 2) << render.output();
        const auto output = render.output();
        EXPECT_TRUE (output.startsWith ("zelbrin-render: cannot read ")) << output;
        EXPECT_TRUE (output.contains ("; the file has changed or is damaged")) << output;
        EXPECT_EQ (output.trimEnd().indexOfChar ('\n'), -1) << output;
        EXPECT_EQ (folder.file ("out.wav").loadFileAsString(), "an earlier render that must not be lost");
        EXPECT_TRUE (partialOutputs (folder).isEmpty());
    }
}

// A write that fails halfway (here a file-size limit; a full disk alike) is
// reported with status 1, and the old output survives.
TEST (RenderCommandLine, FailedWriteIsReportedAndLeavesTheOutputAlone)
{
    if (! juce::File ("/usr/bin/prlimit").existsAsFile())
        GTEST_SKIP() << "prlimit(1) is needed to limit the output's size";

    ScratchFolder folder;
    writeSine (folder.file ("in.wav"), 48000.0, 2, 16, 2.0, 440.0);
    ASSERT_TRUE (folder.file ("out.wav").replaceWithText ("an earlier render that must not be lost"));
    const auto before = snapshotFolder (folder.get());

    const auto [exitCode, output] = runProgram ({ "prlimit",
                                                  "--fsize=100000",
                                                  ZELBRIN_RENDER_PATH,
                                                  folder.path ("in.wav"),
                                                  folder.path ("out.wav") },
                                                {},
                                                60.0);

    EXPECT_EQ (exitCode, 1) << output;
    EXPECT_TRUE (output.startsWith ("zelbrin-render: writing ")) << output;
    EXPECT_TRUE (output.contains ("size limit")) << output;
    EXPECT_EQ (output.trimEnd().indexOfChar ('\n'), -1) << output;
    EXPECT_TRUE (snapshotFolder (folder.get()) == before);
}

// The temporary file's name is short whatever the output's, so an output
// name as long as the file system allows (255 bytes) renders.
TEST (RenderCommandLine, OutputNameAsLongAsTheFileSystemAllows)
{
    ScratchFolder folder;
    writeSine (folder.file ("in.wav"), 48000.0, 1, 16, 0.25, 440.0);
    const auto output = folder.file (juce::String::repeatedString ("x", 251) + ".wav");

    const auto result = runRenderer ({ folder.path ("in.wav"), output.getFullPathName() });

    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.isEmpty()) << result.output;
    EXPECT_EQ (readAudio (output).samples.getNumSamples(), 12000 + 4800);
    EXPECT_TRUE (partialOutputs (folder).isEmpty());
}

//==============================================================================
namespace
{
void makeOld (const juce::File& file)
{
    // The entry itself, a link included, not what it leads to.
    const timespec twoHoursAgo { std::time (nullptr) - 2 * 3600, 0 };
    const timespec times[] { twoHoursAgo, twoHoursAgo };
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW), 0);
}
} // namespace

// Runs killed outright (SIGKILL, SIGQUIT's core dump, a crash) cannot remove
// their partial files; a later render into the same folder does, once they
// have been left for an hour and no running render holds them. Nothing else
// goes: not another render's file however long it has waited, not a link,
// a folder or a file of a name that is not the renderer's.
TEST (RenderCommandLine, LaterRunRemovesWhatKilledRunsLeftAndNothingElse)
{
    ScratchFolder folder;

    // A run killed halfway.
    auto killed = startLongRender (folder);
    ASSERT_EQ (partialOutputs (folder).size(), 1);
    const auto leftover = partialOutputs (folder).getFirst();
    killed.process->signal (SIGKILL);
    ASSERT_NE (killed.process->waitForExit (10.0), -1);
    ASSERT_TRUE (leftover.existsAsFile());

    // A run still going, suspended (Ctrl-Z).
    Subprocess suspended ({ ZELBRIN_RENDER_PATH, folder.path ("long.wav"), folder.path ("suspended.wav"), "--block", "1" });

    for (int i = 0; i < 60000 && partialOutputs (folder).size() != 2; ++i)
        juce::Thread::sleep (1);

    auto partials = partialOutputs (folder);
    ASSERT_EQ (partials.size(), 2) << suspended.output();
    partials.removeFirstMatchingValue (leftover);
    const auto stillRunning = partials.getFirst();
    suspended.signal (SIGSTOP);

    for (int i = 0; i < 1000 && ! processStatus (suspended.getPid(), "State").startsWith ("T"); ++i)
        juce::Thread::sleep (10);

    ASSERT_TRUE (processStatus (suspended.getPid(), "State").startsWith ("T"));

    // Both left for hours since.
    makeOld (leftover);
    makeOld (stillRunning);

    // What an earlier version left, named after the output.
    const auto earlierLeftover = folder.file (".out.wav.partial-1f2e3d4c");
    ASSERT_TRUE (earlierLeftover.replaceWithText ("half a render"));
    makeOld (earlierLeftover);

    // Files that look like the renderer's but are not its to remove.
    const auto victim = folder.file ("victim.wav");
    ASSERT_TRUE (victim.replaceWithText ("a file a link leads to"));
    makeOld (victim);
    const auto link = folder.file (".zelbrin-render-00000000deadbeef.partial");
    ASSERT_TRUE (victim.createSymbolicLink (link, true));
    makeOld (link);
    const auto aFolder = folder.file (".zelbrin-render-0000000000000001.partial");
    ASSERT_TRUE (aFolder.createDirectory());
    makeOld (aFolder);
    const auto recent = folder.file (".zelbrin-render-0000000000000002.partial");
    ASSERT_TRUE (recent.replaceWithText ("left a minute ago"));
    const juce::File notTheRenderers[] { folder.file (".zelbrin-render-notmine.partial"), folder.file (".mix.wav.partial-1f2e"), folder.file ("take.partial") };

    for (const auto& file : notTheRenderers)
    {
        ASSERT_TRUE (file.replaceWithText ("someone else's"));
        makeOld (file);
    }

    writeSine (folder.file ("in.wav"), 48000.0, 1, 16, 0.25, 440.0);
    const auto result = runRenderer ({ folder.path ("in.wav"), folder.path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    EXPECT_FALSE (leftover.exists());
    EXPECT_FALSE (earlierLeftover.exists());
    EXPECT_TRUE (stillRunning.existsAsFile());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (victim.loadFileAsString(), "a file a link leads to");
    EXPECT_TRUE (aFolder.isDirectory());
    EXPECT_TRUE (recent.existsAsFile());

    for (const auto& file : notTheRenderers)
        EXPECT_TRUE (file.existsAsFile()) << file.getFileName();

    // The suspended run goes on undisturbed, and stops cleanly when asked.
    suspended.signal (SIGCONT);
    suspended.signal (SIGTERM);
    EXPECT_EQ (suspended.waitForExit (60.0), 130) << suspended.output();
    EXPECT_FALSE (stillRunning.exists());
}

//==============================================================================
namespace
{
/** How far the process has read into the file, or -1 while it has it not open. */
juce::int64 readingPosition (pid_t pid, const juce::File& file)
{
    const auto process = "/proc/" + std::to_string (pid);
    const auto path = file.getFullPathName().toStdString();

    for (int descriptor = 0; descriptor < 256; ++descriptor)
    {
        char target[4096];
        const auto length = ::readlink ((process + "/fd/" + std::to_string (descriptor)).c_str(), target, sizeof (target));

        if (length > 0 && std::string (target, static_cast<size_t> (length)) == path)
            return juce::File (process + "/fdinfo/" + std::to_string (descriptor)).loadFileAsString().fromFirstOccurrenceOf ("pos:", false, false).trim().getLargeIntValue();
    }

    return -1;
}

/** The names of the files made in a watched folder since the last call. */
juce::StringArray filesMade (int watch)
{
    juce::StringArray names;
    alignas (inotify_event) char events[8192];

    for (ssize_t length; (length = ::read (watch, events, sizeof (events))) > 0;)
        for (auto* p = events; p < events + length; p += sizeof (inotify_event) + reinterpret_cast<inotify_event*> (p)->len)
            names.add (reinterpret_cast<inotify_event*> (p)->name);

    return names;
}
} // namespace

// The first request to stop is honoured while the files are still being
// read, not only once the render has started: the run ends at once with
// status 130, and nothing is written at all, not even for a moment.
TEST (RenderCommandLine, StopRequestWhileLoadingEndsAtOnceWritingNothing)
{
    ScratchFolder folder;
    writeSine (folder.file ("in.wav"), 48000.0, 1, 16, 1.0, 440.0);

    // 100 MB of moves a tick apart: reading them all takes a second or more,
    // while the render reads only the first second's (a few KB).
    const auto midi = folder.file ("flood.mid");
    writeMidiFlood (midi, { 0x00, 0xe0, 0x7f, 0x7f }, { 0x01, 0x7f, 0x7f }, (100 << 20) / 3);
    const auto midiSize = midi.getSize();
    constexpr juce::int64 wellInto = 1 << 20;

    const auto watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watch, 0);
    ASSERT_GE (::inotify_add_watch (watch, folder.get().getFullPathName().toRawUTF8(), IN_CREATE | IN_MOVED_TO), 0);

    // Caught while it reads the MIDI file before rendering, and held there:
    // a few tries, in case a busy machine lets it slip past.
    auto caught = false;

    for (int attempt = 0; attempt < 5 && ! caught; ++attempt)
    {
        Subprocess render ({ ZELBRIN_RENDER_PATH, folder.path ("in.wav"), folder.path ("out.wav"), "--midi", midi.getFullPathName().toStdString() });

        for (int i = 0; i < 60000 && render.isRunning(); ++i)
        {
            const auto position = readingPosition (render.getPid(), midi);

            if (position > wellInto && position < midiSize - wellInto)
            {
                render.signal (SIGSTOP);
                break;
            }

            juce::Thread::sleep (1);
        }

        for (int i = 0; i < 1000 && render.isRunning() && ! processStatus (render.getPid(), "State").startsWith ("T"); ++i)
            juce::Thread::sleep (1);

        const auto position = readingPosition (render.getPid(), midi);
        caught = render.isRunning() && position > wellInto && position < midiSize - wellInto && filesMade (watch).isEmpty();

        if (! caught)
        {
            render.signal (SIGKILL);
            render.waitForExit (10.0);
            folder.file ("out.wav").deleteFile();

            for (const auto& partial : partialOutputs (folder))
                partial.deleteFile();

            filesMade (watch);
            continue;
        }

        render.signal (SIGINT);
        render.signal (SIGCONT);

        EXPECT_EQ (render.waitForExit (10.0), 130) << "not ended within 10 s of the request to stop";
        EXPECT_TRUE (render.output().startsWith ("zelbrin-render: interrupted; ")) << render.output();
        EXPECT_TRUE (filesMade (watch).isEmpty()) << "files were made in the output folder";
        EXPECT_FALSE (folder.file ("out.wav").exists());
    }

    ::close (watch);
    EXPECT_TRUE (caught) << "never caught the renderer reading the MIDI file";
}
