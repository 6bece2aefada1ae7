// zelbrin-vst3host: a small VST3 host on the SDK's interfaces alone, for
// tests and scripts. It describes a plug-in, renders audio files through it
// with parameter changes and with MIDI mapped to parameters as DAWs map it,
// and saves and restores its state as .vstpreset files.

#include "Arguments.h"
#include "AudioFiles.h"
#include "Player.h"
#include "Plugin.h"

#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zelbrin;
using namespace zelbrin::vst3;
using Steinberg::Vst::ParameterInfo;

namespace
{
// Kept by hand alongside the code: a new option needs an entry here as well as in parseOptions.
// Exit statuses 1 and 2 come from main, 3 from render.
const char* usage =
    "usage: zelbrin-vst3host COMMAND ...\n"
    "  describe BUNDLE [--load-state FILE]\n"
    "      name, vendor, version, buses, the main-bus layouts it takes, what the pitch\n"
    "      wheel drives, and each parameter: ID, title, units, default (normalised),\n"
    "      steps, current value (normalised, then as text) and flags, tab-separated\n"
    "  render BUNDLE IN OUT [PASS OPTIONS] [--then IN OUT [PASS OPTIONS]]...\n"
    "         [--load-state FILE] [--save-state FILE] [--check]\n"
    "      plays IN (a mono or stereo file libsndfile reads) through the plug-in at\n"
    "      IN's sample rate and writes OUT as 32-bit floating-point WAV. Each --then\n"
    "      plays one more file through the same instance, deactivated and activated\n"
    "      again for its rate, channels and blocks, as a host does.\n"
    "    pass options (a pass without block options keeps the last pass's blocks):\n"
    "      --block N            blocks of N frames (default 512)\n"
    "      --blocks LIST        block sizes in turn, e.g. 1x2205,32x172,8 (SIZExCOUNT)\n"
    "      --set NAME=VALUE     a parameter, by title or ID, as a value typed into a host\n"
    "      --midi [FRAME:]HEX   a MIDI message at a frame of the pass (default 0), e.g.\n"
    "                           E07F7F; pitch wheel (En), controller (Bn) or channel\n"
    "                           pressure (Dn), delivered through the plug-in's MIDI mapping\n"
    "    --load-state FILE      a .vstpreset of the plug-in, restored before the first pass\n"
    "    --save-state FILE      the state after the last pass, as a .vstpreset\n"
    "    --check                counts the non-finite and denormal output samples of each pass\n"
    "    --timing               says how long each pass spent inside the plug-in's process calls\n"
    "exit status: 0 done, 1 failed, 2 bad command line, 3 --check found bad samples\n";

// One file to play. Settings and MIDI stay as text and raw bytes here, because turning them into
// parameter changes needs the loaded plug-in, which does not exist while the command line is read.
struct Pass
{
    std::string input, output;
    // Empty when the pass gave no block option, which lets render tell that case from an explicit
    // choice and carry the last pattern on.
    std::optional<BlockPattern> blocks;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::pair<long, std::vector<std::uint8_t>>> midi;
};

// Holds at least one pass once parseOptions has started, so front() and back() are valid. After
// --help the command and bundle stay empty, so main must test help before using them.
struct Options
{
    std::string command, bundle, loadState, saveState;
    std::vector<Pass> passes;
    bool check = false, timing = false, help = false;
};

// Splits at the first colon: "100:E07F7F" gives frame 100 and the bytes E0 7F 7F, while "E07F7F"
// alone gives the same bytes at frame 0.
std::pair<long, std::vector<std::uint8_t>> parseTimedMidi (const std::string& text)
{
    const auto colon = text.find (':');

    if (colon == std::string::npos)
        return { 0, tools::parseHex (text) };

    const auto frame = tools::parseNumber (text.substr (0, colon));

    // The cast drops any fraction, so 1.5 becomes 1, no longer matches and is refused, as is a
    // negative frame.
    if (frame < 0 || frame != static_cast<double> (static_cast<long> (frame)))
        throw std::runtime_error ("not a frame number: " + text.substr (0, colon));

    return { static_cast<long> (frame), tools::parseHex (text.substr (colon + 1)) };
}

Options parseOptions (int argc, char** argv)
{
    Options options;
    // The first pass exists before any option is read, so options given ahead of a --then have
    // somewhere to go. Its file names come later, from the positional arguments.
    options.passes.emplace_back();
    // Looks up the last pass on every call instead of holding a reference, because push_back for
    // --then may move the vector's elements.
    const auto pass = [&]() -> Pass& { return options.passes.back(); };

    tools::OptionTable table;
    table.on ("--help", [&] (auto&) { options.help = true; })
        .on ("-h", [&] (auto&) { options.help = true; })
        .on ("--then", [&] (auto& next)
             {
                 // IN is taken before OUT. From here on pass() yields the new pass, so the block,
                 // --set and --midi options that follow belong to it.
                 auto input = next();
                 options.passes.push_back ({ std::move (input), next(), {}, {}, {} });
             })
        .on ("--block", [&] (auto& next) { pass().blocks = BlockPattern { { { tools::parsePositive (next()), 1 } } }; })
        .on ("--blocks", [&] (auto& next) { pass().blocks = BlockPattern::parse (next()); })
        .on ("--set", [&] (auto& next) { pass().settings.push_back (tools::parseAssignment ("--set", next())); })
        .on ("--midi", [&] (auto& next) { pass().midi.push_back (parseTimedMidi (next())); })
        .on ("--load-state", [&] (auto& next) { options.loadState = next(); })
        .on ("--save-state", [&] (auto& next) { options.saveState = next(); })
        .on ("--check", [&] (auto&) { options.check = true; })
        .on ("--timing", [&] (auto&) { options.timing = true; });

    const auto positional = table.read (argc, argv, 1);

    // Returns before the command is checked, so --help works with no command or an incomplete one.
    if (options.help)
        return options;

    options.command = positional.empty() ? "" : positional.front();

    if (options.command == "describe" && positional.size() == 2)
    {
        const auto& only = options.passes.front();

        // Of the options other than help, only --load-state suits describe. A second pass can only
        // come from --then, and anything a pass option sets shows up in the first pass.
        if (options.passes.size() > 1 || only.blocks || ! only.settings.empty() || ! only.midi.empty() || options.check || options.timing || ! options.saveState.empty())
            throw std::runtime_error ("describe takes no render options");
    }
    else if (options.command == "render" && positional.size() == 4)
    {
        options.passes.front().input = positional[2];
        options.passes.front().output = positional[3];
    }
    else
    {
        throw std::runtime_error (positional.empty() ? "no command" : "wrong arguments for '" + options.command + "'");
    }

    // Both accepted commands have at least two positional arguments, so this index exists.
    options.bundle = positional[1];
    return options;
}

//==============================================================================
std::string channelsText (int channels, bool audio)
{
    // Only audio buses get the words; an event bus with one channel reads "1 channels".
    return audio && channels == 1   ? "mono"
           : audio && channels == 2 ? "stereo"
                                    : std::to_string (channels) + " channels";
}

std::string flagsText (int flags)
{
    std::string text;

    // Words come out in the order of this table, joined by commas: automatable and bypass together
    // give "automatable,bypass". The first entry spells out std::pair so that the element type of
    // the list can be deduced from it.
    for (const auto& [flag, word] : { std::pair { ParameterInfo::kCanAutomate, "automatable" },
                                      { ParameterInfo::kIsReadOnly, "read-only" },
                                      { ParameterInfo::kIsWrapAround, "wrap-around" },
                                      { ParameterInfo::kIsList, "list" },
                                      { ParameterInfo::kIsHidden, "hidden" },
                                      { ParameterInfo::kIsProgramChange, "program-change" },
                                      { ParameterInfo::kIsBypass, "bypass" } })
        if ((flags & flag) != 0)
            text.append (text.empty() ? "" : ",").append (word);

    // The dash keeps the last tab-separated column from being empty.
    return text.empty() ? "-" : text;
}

// Loads any state first, so the values printed below are the restored ones. The plug-in is never
// activated here, which acceptsLayout depends on.
int describe (const Options& options)
{
    Plugin plugin (options.bundle);

    if (! options.loadState.empty())
        plugin.loadState (options.loadState);

    auto& out = std::cout;
    out << "name: " << plugin.name << "\n"
        << "vendor: " << plugin.vendor << "\n"
        << "version: " << plugin.version << "\n"
        << "category: " << plugin.subCategories << "\n"
        << "controller: " << (plugin.isSingleComponent() ? "in the component" : "separate") << "\n";

    using namespace Steinberg::Vst;

    for (const auto& [type, direction, label] : { std::tuple { kAudio, kInput, "audio input" },
                                                  { kAudio, kOutput, "audio output" },
                                                  { kEvent, kInput, "event input" },
                                                  { kEvent, kOutput, "event output" } })
        for (const auto& bus : plugin.buses (type, direction))
            out << label << ": " << bus.name << " (" << channelsText (bus.channels, type == kAudio) << (bus.main ? ", main" : ", auxiliary") << ")\n";

    out << "layouts:";

    // Tries mono and stereo on each side, inputs in the outer loop, so a plug-in taking all four
    // prints mono/mono, mono/stereo, stereo/mono, stereo/stereo. If it takes none, the line holds
    // only its label.
    for (const auto inputs : { 1, 2 })
        for (const auto outputs : { 1, 2 })
            if (plugin.acceptsLayout (inputs, outputs))
                out << " " << channelsText (inputs, true) << "/" << channelsText (outputs, true);

    const auto parameters = plugin.parameters();
    // Asks about the first MIDI channel only, as channels count from 0 here.
    const auto wheel = plugin.midiMapping (0, ControllerNumbers::kPitchBend);
    out << "\npitch wheel: ";

    if (wheel.has_value())
        out << *wheel;
    else
        out << "-";

    out << "\n";

    for (const auto& parameter : parameters)
        out << "parameter: " << parameter.id << "\t" << parameter.title << "\t" << parameter.units << "\t"
            << std::setprecision (10) << parameter.defaultValue << "\t" << parameter.stepCount << "\t"
            << plugin.value (parameter.id) << "\t" << plugin.valueText (parameter.id, plugin.value (parameter.id)) << "\t"
            << flagsText (parameter.flags) << "\n";

    return 0;
}

//==============================================================================
Change settingChange (Plugin& plugin, const std::string& name, const std::string& text)
{
    const auto parameter = plugin.findParameter (name);

    if (! parameter.has_value())
        throw std::runtime_error ("the plug-in has no parameter named '" + name + "'");

    // The result is dropped: the call matters only for refusing text before the plug-in sees it.
    // The normalised value comes from the plug-in's own reading of the text.
    tools::parseNumber (text);
    const auto normalised = plugin.valueFromText (parameter->id, text);

    if (! normalised.has_value())
        throw std::runtime_error ("the plug-in does not take '" + text + "' for " + parameter->title);

    // A host shows the value at once and sends it with the next block.
    plugin.setControllerValue (parameter->id, *normalised);
    // Frame 0 puts the setting at the very start of the pass.
    return { 0, parameter->id, *normalised };
}

// Turns one MIDI message into a change of the parameter the plug-in maps it to, with the value
// scaled to 0 to 1. Other kinds of message, and controllers without a mapping, throw.
Change midiChange (const Plugin& plugin, long frame, const std::vector<std::uint8_t>& bytes)
{
    using namespace Steinberg::Vst;
    // The high half of the first byte is the kind of message and the low half the channel: E3 is
    // pitch wheel on channel 3 counted from 0, which error texts call channel 4.
    const auto status = bytes.front() & 0xf0;
    const auto channel = bytes.front() & 0x0f;
    // Indexes the message without a check, so call it only after the size has been tested. The
    // mask keeps seven bits, which bounds the scaled values below at 1.
    const auto data = [&] (size_t i)
    { return bytes[i] & 0x7f; };

    CtrlNumber controller = 0;
    double value = 0.0;

    if (status == 0xe0 && bytes.size() == 3)
    {
        controller = ControllerNumbers::kPitchBend;
        // The low seven bits come first in the message. E0 7F 7F gives 16383 and so 1.0; the
        // centre, E0 00 40, gives 8192 / 16383, just above 0.5.
        value = ((data (2) << 7) | data (1)) / 16383.0;
    }
    else if (status == 0xb0 && bytes.size() == 3)
    {
        controller = static_cast<CtrlNumber> (data (1));
        // B0 07 40 is controller 7 at 64 / 127, about 0.504.
        value = data (2) / 127.0;
    }
    else if (status == 0xd0 && bytes.size() == 2)
    {
        controller = ControllerNumbers::kAfterTouch;
        value = data (1) / 127.0;
    }
    else
    {
        throw std::runtime_error ("only pitch-wheel (En), controller (Bn) and channel-pressure (Dn) messages reach a VST3 plug-in through its MIDI mapping");
    }

    const auto id = plugin.midiMapping (channel, controller);

    if (! id.has_value())
        throw std::runtime_error ("the plug-in maps no parameter to MIDI controller " + std::to_string (controller) + " on channel " + std::to_string (channel + 1));

    return { frame, *id, value };
}

// Plays all passes through one instance, so parameter values reached in one pass carry into the
// next. A failure throws out of the loop, leaving the files of earlier passes written and no state
// saved.
int render (const Options& options)
{
    Plugin plugin (options.bundle);

    if (! options.loadState.empty())
        plugin.loadState (options.loadState);

    auto status = 0;
    BlockPattern blocks;

    for (const auto& pass : options.passes)
    {
        auto audio = tools::readAudio (pass.input);
        // With --block 64 on the first pass and no block option on the second, both run in blocks
        // of 64.
        blocks = pass.blocks.value_or (blocks);

        std::vector<Change> changes;

        for (const auto& [name, text] : pass.settings)
            changes.push_back (settingChange (plugin, name, text));

        for (const auto& [frame, bytes] : pass.midi)
        {
            // Frame 0 is let through even for an empty file. In a file of 100 frames the last one
            // accepted is 99.
            if (frame > 0 && frame >= audio.frames())
                throw std::runtime_error ("MIDI at frame " + std::to_string (frame) + " is past the end of " + pass.input);

            changes.push_back (midiChange (plugin, frame, bytes));
        }

        // Announces the same largest block that the player is given, and does so before playing,
        // since process takes no block above the announced size.
        plugin.activate (audio.rate, blocks.largest(), static_cast<int> (audio.channels.size()));
        Player player (plugin, blocks.largest());
        // The samples are replaced in place, so the audio written next is the plug-in's output at
        // the input's rate.
        const auto report = player.play (audio.channels, blocks, std::move (changes));
        tools::writeWav (pass.output, audio);

        if (options.check)
        {
            std::cout << pass.input << " -> " << pass.output << ": " << report.frames << " frames in " << report.blocks << " blocks at "
                      << audio.rate << " Hz, " << report.nonFinite << " non-finite, " << report.denormal << " denormal\n";

            // Once set, the status stays 3 whatever later passes find, and those passes are still
            // played and written.
            if (report.nonFinite > 0 || report.denormal > 0)
                status = 3;
        }

        if (options.timing)
            std::cout << pass.input << ": " << report.processSeconds << " s in the plug-in's process calls, " << report.blocks << " blocks\n";
    }

    plugin.deactivate();

    if (! options.saveState.empty())
        plugin.saveState (options.saveState);

    return status;
}
} // namespace

int main (int argc, char** argv)
{
    // Declared outside the two try blocks, which are separate so that a bad command line exits
    // with 2 and a failure while working with 1.
    Options options;

    try
    {
        options = parseOptions (argc, argv);
    }
    catch (const std::exception& error)
    {
        std::cerr << "zelbrin-vst3host: " << error.what() << " (--help shows the usage)\n";
        return 2;
    }

    if (options.help)
    {
        std::cout << usage;
        return 0;
    }

    try
    {
        // Anything but describe must be render, as parseOptions has refused all other commands.
        return options.command == "describe" ? describe (options) : render (options);
    }
    catch (const std::exception& error)
    {
        std::cerr << "zelbrin-vst3host: " << error.what() << "\n";
        return 1;
    }
}
