// zelbrin-lv2host: a small LV2 host on lilv that renders audio files through
// any LV2 plug-in, saves and restores plug-in state, describes a plug-in and
// times it. It gives plug-ins the features hosts like Ardour and Carla give
// (URID map, options with the block bounds, bounded block length), which the
// plain lilv utilities do not.

#include "Arguments.h"
#include "AudioFiles.h"
#include "Lv2Host.h"
#include "Rack.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zelbrin::lv2;
using namespace zelbrin::tools;

namespace
{
// Goes to standard output for --help and to standard error when the command is missing or unknown.
// A command given the wrong number of arguments throws this same text, so main then prints it
// after the program's name and returns 1, not 2.
const char* usage =
    "usage: zelbrin-lv2host [--bundle DIR]... COMMAND ...\n"
    "  --bundle DIR\n"
    "      load the LV2 bundle in DIR first: its plug-ins are used in preference to\n"
    "      copies of them on LV2_PATH (by default ~/.lv2, /usr/local/lib/lv2 and\n"
    "      /usr/lib/lv2), unless one of those is a newer version; it then says which\n"
    "      copy it loaded\n"
    "  describe URI\n"
    "      name, author, homepage, licence and the patch parameters of a plug-in\n"
    "  render URI IN.wav OUT.wav [--block N] [--set NAME=VALUE]... [--midi HEX]...\n"
    "         [--load-state DIR|FILE] [--save-state DIR]\n"
    "      renders a file; NAME is a control port symbol or a parameter URI (or its\n"
    "      last part); HEX is one MIDI message such as E07F7F, sent before the first block\n"
    "  time URI [--rate HZ] [--block N] [--channels C] [--seconds S] [--repeats K] [--set NAME=VALUE]...\n"
    "      processes S seconds of noise K times and prints the fastest run\n"
    "  --help\n"
    "      show this text\n";

// One set of options serves all three commands. An option that a command does not use is still
// parsed and then ignored, such as --seconds given to render.
struct Options
{
    // The command itself is element 0 and the plug-in's URI element 1, which is why describe and
    // time ask for 2 entries and render, with its two files, for 4.
    std::vector<std::string> positional;
    // A list rather than a map, so settings are applied in the order of the command line and a
    // name given twice is set twice.
    std::vector<std::pair<std::string, float>> settings;
    std::vector<std::vector<std::uint8_t>> midi;
    // Empty means the option was not given, and render then skips that step.
    std::string loadState, saveState;
    int block = 512, channels = 2, repeats = 5;
    double rate = 48000.0, seconds = 10.0;
};

// Registers a handler for each option, then lets the table run over the arguments from index
// first. A handler fetches its option's argument by calling next() and writes into the local
// options.
Options parseOptions (int argc, char** argv, int first)
{
    Options options;
    OptionTable table;

    table.on ("--set", [&] (auto& next)
              {
                  const auto [name, value] = parseAssignment ("--set", next());
                  options.settings.emplace_back (name, static_cast<float> (parseNumber (value)));
              })
        .on ("--midi", [&] (auto& next) { options.midi.push_back (parseHex (next())); })
        .on ("--load-state", [&] (auto& next) { options.loadState = next(); })
        .on ("--save-state", [&] (auto& next) { options.saveState = next(); })
        .on ("--block", [&] (auto& next) { options.block = parsePositive (next()); })
        .on ("--channels", [&] (auto& next) { options.channels = parsePositive (next()); })
        .on ("--repeats", [&] (auto& next) { options.repeats = parsePositive (next()); })
        .on ("--rate", [&] (auto& next) { options.rate = parseNumber (next()); })
        .on ("--seconds", [&] (auto& next) { options.seconds = parseNumber (next()); });

    // The handlers hold references to options, so the table has to be read here, while it is in
    // scope. What read() returns are the plain arguments, starting with the command.
    options.positional = table.read (argc, argv, first);
    return options;
}

// Does not return null: an unknown URI ends in an exception, so the commands use the result
// unchecked.
const LilvPlugin* requirePlugin (const Host& host, const std::string& uri)
{
    const auto* plugin = host.findPlugin (uri);

    if (plugin == nullptr)
        throw std::runtime_error ("no LV2 plug-in with the URI " + uri + " (is its bundle on LV2_PATH?)");

    // A newer version elsewhere on the LV2 path wins over the bundle asked
    // for: say so, since the results are then not that bundle's.
    const auto requested = host.requestedBundleOf (uri);
    // Copied into a std::string so that the comparison below is one of text, not of pointers.
    const std::string loaded = lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin));

    // Written to standard error, which keeps the note out of the results that describe and time
    // print on standard output.
    if (! requested.empty() && requested != loaded)
        std::cerr << "zelbrin-lv2host: note: " << uri << " is loaded from " << loaded << ", a newer version than the one in "
                  << requested << "\n";

    return plugin;
}

int describe (Host& host, const Options& options)
{
    if (options.positional.size() != 2)
        throw std::runtime_error (usage);

    const auto* plugin = requirePlugin (host, options.positional[1]);

    // Takes ownership of the node: lilv's name and author getters return nodes the caller has to
    // free. A plug-in without the property gives null, which prints as an empty value.
    const auto print = [] (const char* key, LilvNode* node)
    {
        std::cout << key << ": " << (node != nullptr ? lilv_node_as_string (node) : "") << "\n";
        lilv_node_free (node);
    };

    print ("name", lilv_plugin_get_name (plugin));
    print ("author", lilv_plugin_get_author_name (plugin));
    print ("author homepage", lilv_plugin_get_author_homepage (plugin));

    for (const auto* predicate : { "http://usefulinc.com/ns/doap#homepage", "http://usefulinc.com/ns/doap#license" })
    {
        // The key and the collection of values are both owned here, while the first value belongs
        // to the collection and must be printed before that is freed.
        auto* key = lilv_new_uri (host.world, predicate);
        auto* values = lilv_plugin_get_value (plugin, key);
        const auto* first = values != nullptr ? lilv_nodes_get_first (values) : nullptr;
        std::cout << (std::string (predicate).find ("license") != std::string::npos ? "licence" : "homepage")
                  << ": " << (first != nullptr ? lilv_node_as_string (first) : "") << "\n";
        lilv_nodes_free (values);
        lilv_node_free (key);
    }

    auto* unitKey = lilv_new_uri (host.world, "http://lv2plug.in/ns/extensions/units#unit");

    for (const auto& parameter : host.parametersOf (plugin))
    {
        auto* subject = lilv_new_uri (host.world, parameter.uri.c_str());
        // A parameter without a unit gives null here and an empty last column, so each row keeps
        // its six tab-separated fields.
        auto* unit = lilv_world_get (host.world, subject, unitKey, nullptr);
        std::cout << "parameter: " << parameter.uri << "\t" << parameter.label << "\t" << parameter.minimum << "\t"
                  << parameter.maximum << "\t" << parameter.defaultValue << "\t"
                  << (unit != nullptr ? lilv_node_as_string (unit) : "") << "\n";
        lilv_node_free (unit);
        lilv_node_free (subject);
    }

    lilv_node_free (unitKey);
    return 0;
}

// Both callers run this before their first process call, so the settings and the queued MIDI are
// in place when audio starts.
void applySettings (Rack& rack, const Options& options)
{
    for (const auto& [name, value] : options.settings)
        rack.set (name, value);

    for (const auto& bytes : options.midi)
        rack.queueMidi (bytes);
}

// The audio is rendered in place: process overwrites the channels that were read, and the same
// object, with the input's rate, is then written out.
int render (Host& host, const Options& options)
{
    if (options.positional.size() != 4)
        throw std::runtime_error (usage);

    const auto* plugin = requirePlugin (host, options.positional[1]);
    auto audio = readAudio (options.positional[2]);

    Rack rack (host, plugin, audio.rate, options.block, static_cast<int> (audio.channels.size()));

    if (! options.loadState.empty())
    {
        // A state directory, as saved by --save-state or jalv, or a state file.
        auto path = options.loadState;

        if (std::filesystem::is_directory (path))
            path = (std::filesystem::path (path) / "state.ttl").string();

        // Each instance in the rack gets the same state. One that cannot be restored stops the
        // command before an output file is written.
        for (int i = 0; i < rack.numInstances(); ++i)
            if (! rack.instance (i).restoreState (path))
                throw std::runtime_error ("no plug-in state in " + options.loadState);
    }

    // Comes after the state is restored, so --set changes the restored values and is not
    // overwritten by them.
    applySettings (rack, options);
    rack.process (audio.channels, options.block);
    writeWav (options.positional[3], audio);

    // Taken after the whole file has played, and from the first instance alone, even when the rack
    // holds several.
    if (! options.saveState.empty())
        rack.instance (0).saveState (options.saveState);

    return 0;
}

int timePlugin (Host& host, const Options& options)
{
    if (options.positional.size() != 2)
        throw std::runtime_error (usage);

    const auto* plugin = requirePlugin (host, options.positional[1]);
    // The fraction of a frame is dropped; the defaults give 10.0 * 48000.0 = 480000 frames.
    const auto length = static_cast<size_t> (options.seconds * options.rate);

    // Reproducible white noise at -12 dBFS.
    std::vector<std::vector<float>> source (static_cast<size_t> (options.channels), std::vector<float> (length));
    // A fixed start value gives the same noise in each run of the program, so timings can be
    // compared.
    std::uint32_t seed = 12345;

    // The unsigned product wraps modulo 2^32 and its top 24 bits, which a float holds exactly, are
    // scaled to -0.25 up to just under 0.25. The first step gives 87628868, shifted 342300, so
    // about 0.25 * (0.0408 - 1) = -0.24.
    for (auto& channel : source)
        for (auto& sample : channel)
            sample = 0.25f * (static_cast<float> ((seed = seed * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f);

    // The same rack serves all repeats, so whatever the plug-in keeps between blocks carries over
    // from one run to the next.
    Rack rack (host, plugin, options.rate, options.block, options.channels);
    applySettings (rack, options);

    auto fastest = 1.0e30;

    for (int run = 0; run < options.repeats; ++run)
    {
        // Processing overwrites its signal, so each run needs a fresh copy, made before the clock
        // starts so that it is not timed.
        auto signal = source;
        const auto start = std::chrono::steady_clock::now();
        rack.process (signal, options.block);
        // The minimum is kept because other load on the machine can only lengthen a run.
        fastest = std::min (fastest, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    // The speed is audio time over the fastest run: 10 s processed in 20 ms prints as 500x.
    std::printf ("%s: %.3f ms for %.1f s of %d-channel audio at %.0f Hz in %d-sample blocks (%.0fx real time, %d instance%s)\n",
                 options.positional[1].c_str(),
                 fastest * 1000.0,
                 options.seconds,
                 options.channels,
                 options.rate,
                 options.block,
                 options.seconds / fastest,
                 rack.numInstances(),
                 rack.numInstances() == 1 ? "" : "s");
    return 0;
}
} // namespace

// Returns 0 on success, 1 when something threw and 2 when there is no command or an unknown one.
int main (int argc, char** argv)
{
    try
    {
        // Looks at all arguments before anything else, so --help works in any position and even
        // beside a wrong bundle path.
        for (int i = 1; i < argc; ++i)
        {
            if (std::string (argv[i]) == "--help")
            {
                std::cout << usage;
                return 0;
            }
        }

        std::vector<std::string> bundles;
        int first = 1;

        // Bundles are taken only ahead of the command, in pairs: with two of them first goes 1, 3,
        // 5. A last --bundle without a directory ends the loop and is left to parseOptions.
        while (first + 1 < argc && std::string (argv[first]) == "--bundle")
        {
            if (! std::filesystem::is_regular_file (std::filesystem::path (argv[first + 1]) / "manifest.ttl"))
                throw std::runtime_error (std::string ("no LV2 bundle in ") + argv[first + 1] + " (it has no manifest.ttl)");

            bundles.emplace_back (argv[first + 1]);
            first += 2;
        }

        if (first >= argc)
        {
            std::cerr << usage;
            return 2;
        }

        const auto options = parseOptions (argc, argv, first);
        // Built after the options are parsed, so a mistyped option fails before any plug-in data
        // is loaded.
        Host host (bundles);
        // The conditional yields a temporary string, which this reference keeps alive to the end
        // of the block.
        const auto& command = options.positional.empty() ? std::string() : options.positional.front();

        if (command == "describe")
            return describe (host, options);
        if (command == "render")
            return render (host, options);
        if (command == "time")
            return timePlugin (host, options);

        std::cerr << usage;
        return 2;
    }
    catch (const std::exception& error)
    {
        std::cerr << "zelbrin-lv2host: " << error.what() << "\n";
        return 1;
    }
}
