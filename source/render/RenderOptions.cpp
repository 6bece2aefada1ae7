/*
 * Turns command-line arguments into the settings of one run, and builds the help text. A single
 * pass from left to right sorts them into file names, flags, options with a value, and one option
 * for each entry of the parameter table, which also feeds the help. The first error ends the pass
 * with a message, so the result may then be partly filled. File names are only collected during
 * the pass and checked after it, since a request for help or the version needs none.
 */
#include "RenderOptions.h"

#include "processor/Parameters.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace
{
/** The whole text must be a finite number: "2x", "", "nan" and "1e999" are refused. */
std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();

    // Trimming finds surrounding blanks rather than forgiving them: " 0.5" shrinks from 4 bytes to
    // 3 and is refused, where strtod alone would skip the space.
    if (utf8.empty() || utf8.size() != static_cast<size_t> (text.getNumBytesAsUTF8()))
        return std::nullopt;

    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    const auto value = std::strtod (utf8.c_str(), &end);

    // For "2x" the end pointer stops after the 2, one byte short. "nan" is consumed whole without
    // an error, so it takes the finite test to refuse it.
    if (end != utf8.c_str() + utf8.size() || errno == ERANGE || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

bool isOneOf (const juce::String& name, std::initializer_list<const char*> names)
{
    return std::any_of (names.begin(), names.end(), [&] (const char* n)
                        { return name == n; });
}

bool isFlag (const juce::String& name)
{
    // A name listed here also needs its own branch in parse, or it reaches the parameter lookup
    // there and is reported as unknown.
    return isOneOf (name, { "--help", "--version", "--no-tail", "--float", "--track-pitch" });
}

/** A parameter's option: "--" and its ID. */
juce::String optionOf (const ParameterInfo& info)
{
    return juce::String ("--") + info.id;
}

const ParameterInfo* findParameterOption (const juce::String& name)
{
    const auto found = std::find_if (Parameters::all.begin(), Parameters::all.end(), [&] (const auto* info)
                                     { return name == optionOf (*info); });
    return found != Parameters::all.end() ? *found : nullptr;
}

bool isOption (const juce::String& name)
{
    // Serves the single-dash check in parse, which picks its branches separately: a new option
    // with a value belongs in both places.
    return isFlag (name) || isOneOf (name, { "--state", "--midi", "--block" }) || findParameterOption (name) != nullptr;
}

juce::File resolvePath (const juce::String& path, const juce::File& workingDirectory)
{
    if (path.startsWith ("~/"))
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (path.substring (2));

    // getChildFile returns an absolute path as it is, so the working directory matters only for
    // relative ones.
    return workingDirectory.getChildFile (path);
}
} // namespace

juce::Result RenderOptions::parse (const juce::StringArray& arguments,
                                   const juce::File& workingDirectory,
                                   RenderOptions& result)
{
    // Back to the defaults, so nothing from an earlier parse into the same object survives.
    result = {};
    juce::StringArray positional;
    bool optionsEnded = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];

        if (optionsEnded || ! argument.startsWith ("--"))
        {
            // "-bend" is a slip for "--bend"; a lone "-" or a path like "-x.wav"
            // is a file name, not an option.
            const auto name = argument.upToFirstOccurrenceOf ("=", false, false);

            // For "-bend=0.5" the name is "-bend"; one more dash makes a known option, so the
            // argument is refused. After "--" the check is off, and a file may bear such a name.
            if (! optionsEnded && name.startsWith ("-") && isOption ("-" + name))
                return juce::Result::fail (name + ": options start with two dashes; did you mean -" + name + "?");

            positional.add (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Both "--bend 0.5" and "--bend=0.5"; a value may start with a minus sign.
        std::optional<juce::String> attachedValue;

        // Only the first equals sign splits: "--state=a=b" names the file "a=b".
        if (argument.containsChar ('='))
        {
            attachedValue = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
        }

        // Call this at most once per option: without an attached value it moves i on, so the loop
        // does not read the value again as an argument. It takes the next argument whatever it
        // looks like, so "--block --float" fails with "--float" as the bad number.
        const auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (attachedValue.has_value())
                return attachedValue;

            if (i + 1 < arguments.size())
                return arguments[++i];

            return std::nullopt;
        };

        if (isFlag (argument) && attachedValue.has_value())
            return juce::Result::fail (argument + " takes no value");

        if (argument == "--help")
        {
            // The pass goes on, so a faulty argument later on still fails the parse.
            result.showHelp = true;
        }
        else if (argument == "--version")
        {
            result.showVersion = true;
        }
        else if (argument == "--no-tail")
        {
            result.addTail = false;
        }
        else if (argument == "--float")
        {
            result.floatOutput = true;
        }
        else if (argument == "--track-pitch")
        {
            result.trackPitch = true;
        }
        else if (argument == "--state" || argument == "--midi")
        {
            const auto value = takeValue();

            // An attached value can be present yet empty, as in "--midi=".
            if (! value.has_value() || value->isEmpty())
                return juce::Result::fail (argument + " needs a file name");

            (argument == "--state" ? result.stateFile : result.midiFile) = resolvePath (*value, workingDirectory);
        }
        else if (argument == "--block")
        {
            const auto value = takeValue();

            if (! value.has_value())
                return juce::Result::fail ("--block needs a number of samples");

            const auto number = parseNumber (*value);

            // Other spellings of a whole number pass: "1e3" gives 1000, while "0.5" is refused.
            // The range test also guarantees that the cast to int below fits.
            if (! number.has_value() || *number != std::floor (*number) || *number < 1.0 || *number > maximumBlockSize)
                return juce::Result::fail ("--block must be a whole number of samples from 1 to "
                                           + juce::String (maximumBlockSize) + ", not \"" + *value + "\"");

            result.blockSize = static_cast<int> (*number);
        }
        else
        {
            const auto* known = findParameterOption (argument);

            if (known == nullptr)
                return juce::Result::fail ("unknown option " + argument + " (see --help)");

            const auto value = takeValue();

            if (! value.has_value())
                return juce::Result::fail (argument + " needs a number");

            const auto number = parseNumber (*value);

            if (! number.has_value())
                return juce::Result::fail (argument + " needs a number, not \"" + *value + "\"");

            // A repeated option adds another entry, and the parameter's range is not checked here.
            result.parameterValues.push_back ({ optionOf (*known), known->id, static_cast<float> (*number) });
        }
    }

    if (result.showHelp || result.showVersion)
        return juce::Result::ok();

    if (positional.size() != 2)
        return juce::Result::fail ("expected an input and an output file, got "
                                   + juce::String (positional.size()) + " file name"
                                   + (positional.size() == 1 ? "" : "s") + " (see --help)");

    // An empty argument counts as a file name above, so it can pass the count of two.
    for (const auto& path : positional)
        if (path.isEmpty())
            return juce::Result::fail ("empty file name");

    result.input = resolvePath (positional[0], workingDirectory);
    result.output = resolvePath (positional[1], workingDirectory);
    return juce::Result::ok();
}

juce::String RenderOptions::getUsage()
{
    juce::String parameterLines;

    for (const auto* info : Parameters::all)
    {
        // %g drops trailing zeros: 0.5 prints as "0.5" and 12 as "12".
        const auto number = [] (float value)
        { return juce::String (juce::String::formatted ("%g", static_cast<double> (value))); };

        // The padding lines these rows up with the fixed text below: 2 spaces, 13 characters of
        // option and 2 more spaces, where "--track-pitch" is exactly 13 long. Longer text is not
        // cut but pushes the rest of its row to the right.
        parameterLines << "  " << (optionOf (*info) + " " + info->optionValue).paddedRight (' ', 13) << "  "
                       << (juce::String (info->meaning) + ", " + number (info->minimum) + " to " + number (info->maximum)).paddedRight (' ', 44)
                       << " (default " << number (info->defaultValue) << ")\n";
    }

    return R"(Usage: zelbrin-render IN OUT [options]

Runs the Zelbrin pitch-bend effect over an audio file, as the app would play it.
IN and OUT are WAV, AIFF or FLAC files, mono or stereo. OUT takes its format
from its extension (.wav, .aif/.aiff, .flac) and IN's sample rate, channel
count and bit depth (the nearest depth OUT's format can hold).

Parameters (values snap and clamp exactly as the app's knobs do):
)" + parameterLines
           + R"text(  --state FILE   start from a state file saved by the app's "Save current
                 state..."; the options above override it
  --track-pitch  track the input's pitch, as the app's "Track pitch (in
                 tune)" does: steady notes land on the exact interval without
                 beating, and the shifted sound comes out sooner; noise and
                 chords are shifted as without it (a state file saved with it
                 on turns it on too)

Other options:
  --midi FILE    Standard MIDI File whose pitch-wheel moves, on every track
                 and channel, drive Bend at their times (tempo map honoured)
  --block N      samples per processing block (default 512)
  --no-tail      end at the input's length instead of adding the effect's
                 0.1 s tail
  --float        write 32-bit floating-point WAV
  --help         show this text
  --version      show the version

The output is written to a temporary file beside OUT and renamed when
complete, so OUT is never left half-written. A progress bar is shown on a
terminal for inputs longer than a few seconds.

Exit status: 0 done, 1 the output could not be written, 2 bad input,
130 interrupted.
)text";
}
