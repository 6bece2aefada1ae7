// The VST3 build loaded from its bundle by our own VST3 host, which knows
// nothing of the plug-in but the binary. What it renders is held to
// zelbrin-render's rendering of the same file.

#include "HostPrograms.h"
#include "support/Processing.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

using namespace hosts;

namespace
{
/** One parameter as zelbrin-vst3host describes it. */
struct DescribedParameter
{
    std::string id, title, units;
    double defaultValue = 0.0;
    int steps = 0;
    double value = 0.0;
    std::string text, flags;
};

/** What zelbrin-vst3host says of the plug-in: each "key: value" line by key
    (in order), and the parameters. */
struct Description
{
    std::map<std::string, std::vector<std::string>> fields;
    std::vector<DescribedParameter> parameters;

    const DescribedParameter* parameter (const std::string& title) const
    {
        for (const auto& p : parameters)
            if (p.title == title)
                return &p;

        return nullptr;
    }
};

Description describe (std::vector<std::string> options = {})
{
    options.insert (options.begin(), { "describe", vst3Bundle() });
    const auto described = vst3host (options);
    EXPECT_EQ (described.exitCode, 0) << described.output;

    Description description;
    std::istringstream lines (described.output.toStdString());

    for (std::string line; std::getline (lines, line);)
    {
        const auto colon = line.find (": ");

        if (colon == std::string::npos)
            continue;

        const auto key = line.substr (0, colon), value = line.substr (colon + 2);

        if (key != "parameter")
        {
            description.fields[key].push_back (value);
            continue;
        }

        std::istringstream columns (value);
        DescribedParameter p;
        std::string defaultValue, steps, normalised;
        std::getline (columns, p.id, '\t');
        std::getline (columns, p.title, '\t');
        std::getline (columns, p.units, '\t');
        std::getline (columns, defaultValue, '\t');
        std::getline (columns, steps, '\t');
        std::getline (columns, normalised, '\t');
        std::getline (columns, p.text, '\t');
        std::getline (columns, p.flags, '\t');
        p.defaultValue = std::stod (defaultValue);
        p.steps = std::stoi (steps);
        p.value = std::stod (normalised);
        description.parameters.push_back (p);
    }

    return description;
}

/** A number as the little-endian bytes the VST3 formats store. */
std::string littleEndian (std::uint64_t value, int bytes)
{
    std::string text;

    for (int i = 0; i < bytes; ++i)
        text.push_back (static_cast<char> ((value >> (8 * i)) & 0xff));

    return text;
}

std::uint64_t readLittleEndian (const std::string& bytes, size_t offset, int size)
{
    std::uint64_t value = 0;

    for (int i = size; --i >= 0;)
        value = (value << 8) | static_cast<std::uint8_t> (bytes.at (offset + static_cast<size_t> (i)));

    return value;
}

/** The component state in a .vstpreset: the chunk the list at the end of
    the file (its offset is in the 48-byte header) names "Comp". */
std::string componentStateOf (const juce::File& preset)
{
    juce::MemoryBlock file;
    preset.loadFileAsData (file);
    const std::string bytes (static_cast<const char*> (file.getData()), file.getSize());
    const auto list = static_cast<size_t> (readLittleEndian (bytes, 40, 8));

    for (size_t entry = 0; entry < readLittleEndian (bytes, list + 4, 4); ++entry)
    {
        const auto at = list + 8 + 20 * entry;

        if (bytes.substr (at, 4) == "Comp")
            return bytes.substr (static_cast<size_t> (readLittleEndian (bytes, at + 4, 8)), static_cast<size_t> (readLittleEndian (bytes, at + 12, 8)));
    }

    ADD_FAILURE() << preset.getFullPathName() << " holds no component state";
    return {};
}

/** A .vstpreset holding only this component state, with the header (and
    so the class ID) of a preset the host saved. */
void writePreset (const juce::File& saved, const juce::File& target, const std::string& componentState)
{
    juce::MemoryBlock file;
    saved.loadFileAsData (file);
    constexpr size_t headerSize = 48;
    const auto preset = std::string (static_cast<const char*> (file.getData()), 40) + littleEndian (headerSize + componentState.size(), 8)
                        + componentState + "List" + littleEndian (1, 4) + "Comp" + littleEndian (headerSize, 8)
                        + littleEndian (componentState.size(), 8);
    ASSERT_TRUE (target.replaceWithData (preset.data(), preset.size()));
}

/** What the framework's wrapper puts after the plug-in's own blob: eight
    zero bytes, its private data, that data's size and a mark. */
std::string withTrailer (const std::string& blob, const std::string& privateData, std::uint64_t sizeField)
{
    return blob + std::string (8, '\0') + privateData + littleEndian (sizeField, 8) + "JUCEPrivateData";
}

std::string withTrailer (const std::string& blob, const std::string& privateData)
{
    return withTrailer (blob, privateData, privateData.size());
}

/** zelbrin-vst3host's render of one file through the bundle, with more options. */
ProgramResult renderThroughVst3 (const juce::File& input, const juce::File& output, std::vector<std::string> options = {})
{
    options.insert (options.begin(), { "render", vst3Bundle(), input.getFullPathName().toStdString(), output.getFullPathName().toStdString() });
    return vst3host (options);
}
} // namespace

TEST (Vst3Host, ReportsItsNameParametersAndBuses)
{
    const auto description = describe();
    const auto field = [&] (const std::string& key)
    {
        const auto found = description.fields.find (key);
        return found != description.fields.end() ? found->second : std::vector<std::string>();
    };

    EXPECT_EQ (field ("name"), std::vector<std::string> { "Zelbrin" });

    // It takes MIDI and gives none.
    EXPECT_EQ (field ("event input").size(), 1u);
    EXPECT_TRUE (field ("event output").empty());

    struct Expected
    {
        const char* name;
        const char* label;
        double defaultPlain, low, high;
        int steps; // 0: continuous; Range is a whole number of semitones
    };
    const Expected expected[] { { "Bend", "", 0.0, -1.0, 1.0, 0 }, { "Range", " st", 2.0, 1.0, 24.0, 23 }, { "Fine", " cents", 0.0, -100.0, 100.0, 0 }, { "Mix", "%", 100.0, 0.0, 100.0, 0 }, { "Smoothing", " ms", 8.0, 0.0, 100.0, 0 } };

    // After ours come the wrapper's own: its bypass and the stand-ins through
    // which VST3 carries MIDI controllers and the pitch wheel.
    const auto& parameters = description.parameters;
    ASSERT_GE (parameters.size(), 5u);

    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (parameters[i].title, expected[i].name);
        EXPECT_EQ (juce::String (parameters[i].units).trim(), juce::String (expected[i].label).trim());
        EXPECT_NEAR (parameters[i].defaultValue, (expected[i].defaultPlain - expected[i].low) / (expected[i].high - expected[i].low), 1.0e-6);
        EXPECT_EQ (parameters[i].steps, expected[i].steps);
    }

    for (size_t i = 5; i < parameters.size(); ++i)
        EXPECT_TRUE (parameters[i].flags.find ("bypass") != std::string::npos || parameters[i].title.rfind ("MIDI CC ", 0) == 0)
            << parameters[i].title;

    EXPECT_EQ (field ("audio input"), std::vector<std::string> { "Input (stereo, main)" });
    EXPECT_EQ (field ("audio output"), std::vector<std::string> { "Output (stereo, main)" });

    // Mono or stereo, the same in and out; never one to the other.
    EXPECT_EQ (field ("layouts"), std::vector<std::string> { "mono/mono stereo/stereo" });
}

TEST (Vst3Host, PitchWheelAtTopReachesBendPlusOne)
{
    const auto fresh = describe();
    ASSERT_NE (fresh.parameter ("Bend"), nullptr);
    EXPECT_NEAR (fresh.parameter ("Bend")->value, 0.5, 1.0e-6);

    ScratchFolder scratch;
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    writeAudio (scratch.file ("silence.wav"), silence, 48000.0);

    const auto state = scratch.path ("state.vstpreset");
    const auto rendered = renderThroughVst3 (scratch.file ("silence.wav"), scratch.file ("out.wav"), { "--midi", "E07F7F", "--save-state", state });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

    // Bend is read the way a DAW reads it on reload: from the saved state,
    // restored into a fresh instance.
    const auto reloaded = describe ({ "--load-state", state });
    const auto* bend = reloaded.parameter ("Bend");
    ASSERT_NE (bend, nullptr);
    EXPECT_FLOAT_EQ (static_cast<float> (bend->value), 1.0f);
    EXPECT_EQ (bend->text, "1.0000");
}

TEST (Vst3Host, AudioMatchesTheProcessorsOwnRendering)
{
    constexpr double rate = 48000.0;
    ScratchFolder scratch;
    const auto input = scratch.file ("in.wav"), output = scratch.file ("out.wav");
    const auto source = programme (rate, 1.0, 2);
    writeAudio (input, source, rate);

    // Set as values typed into the host; the wheel through the plug-in's MIDI mapping.
    const auto rendered = renderThroughVst3 (input, output, { "--set", "Range=12", "--set", "Mix=75", "--midi", "E07F7F" });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

    const auto viaVst3 = readAudio (output).samples;
    const auto reference = renderReference (input, { "--range", "12", "--mix", "75", "--midi", wheelAtTopFile (scratch).getFullPathName().toStdString() });
    ASSERT_EQ (viaVst3.getNumSamples(), reference.getNumSamples());
    EXPECT_LE (maxDifference (viaVst3, reference), 1.0e-6f);
    EXPECT_GT (maxDifference (viaVst3, source), 0.1f);
}

TEST (Vst3Host, StateSavedByTheHostRestoresIntoASecondInstance)
{
    constexpr double rate = 48000.0;
    ScratchFolder scratch;
    const auto input = scratch.file ("in.wav");
    writeAudio (input, programme (rate, 0.3, 2), rate);
    const auto state = scratch.path ("state.vstpreset");

    const auto first = renderThroughVst3 (input, scratch.file ("first.wav"), { "--set", "Range=7", "--set", "Mix=50", "--set", "Smoothing=20.5", "--save-state", state });
    ASSERT_EQ (first.exitCode, 0) << first.output;

    // The second instance gets no settings of its own, only the saved state.
    const auto restored = describe ({ "--load-state", state });
    const std::pair<const char*, const char*> texts[] { { "Bend", "0.0000" }, { "Range", "7" }, { "Fine", "0.0" }, { "Mix", "50.0" }, { "Smoothing", "20.5" } };

    for (const auto& [title, text] : texts)
    {
        const auto* parameter = restored.parameter (title);
        ASSERT_NE (parameter, nullptr) << title;
        EXPECT_EQ (parameter->text, text) << title;
    }

    // And it sounds the same.
    const auto second = renderThroughVst3 (input, scratch.file ("second.wav"), { "--load-state", state });
    ASSERT_EQ (second.exitCode, 0) << second.output;
    EXPECT_LE (maxDifference (readAudio (scratch.file ("second.wav")).samples, readAudio (scratch.file ("first.wav")).samples), 1.0e-6f);
}

TEST (Vst3Host, ModesOnInASavedStateAreApplied)
{
    ScratchFolder scratch;
    const auto input = scratch.file ("in.wav"), output = scratch.file ("out.wav");
    writeAudio (input, sineBuffer (220.0, 48000.0, 1.0, 2), 48000.0);
    expectModesOnInASavedStateHeard (input, output, scratch.file ("state.vstpreset"), { "--set", "Range=7", "--set", "Mix=60", "--midi", "E07F7F" }, [&] (std::vector<std::string> options)
                                     { return renderThroughVst3 (input, output, options); }, switchModesOnInVst3Preset);
}

// A project or a preset from outside hands the plug-in a component state,
// which the framework's wrapper reads before the processor does: the
// plug-in's blob, then a trailer of private data (a value tree in the
// framework's binary form) with its size. The host survives each crafted
// state, and the parameters are those of a fresh instance, or those of the
// blob where the blob is sound and only the private data is not.
TEST (Vst3Host, CraftedComponentStatesLeaveTheParametersAlone)
{
    ScratchFolder scratch;
    const auto input = scratch.file ("in.wav");
    writeAudio (input, sineBuffer (440.0, 48000.0, 0.1, 2), 48000.0);
    const auto saved = scratch.file ("saved.vstpreset");
    const auto first = renderThroughVst3 (input, scratch.file ("out.wav"), { "--set", "Range=7", "--set", "Mix=50", "--save-state", saved.getFullPathName().toStdString() });
    ASSERT_EQ (first.exitCode, 0) << first.output;

    const auto state = componentStateOf (saved);
    const auto trailer = state.find (std::string (8, '\0') + "JUCEPrivateData");
    ASSERT_NE (trailer, std::string::npos);
    const auto blob = state.substr (0, trailer);
    const auto privateData = state.substr (trailer + 8, state.size() - trailer - 31);

    // Value trees: a type name, a count of properties, a count of children
    // (counts as a byte giving their length, then that many bytes).
    const std::string countOfTwoBillion = "\x04\xff\xff\xff\x7f", countOfOne ("\x01\x01", 2), countOfNone (1, '\0');
    const auto nestedTrees = [&] (int levels)
    {
        std::string trees;

        for (int level = 0; level < levels; ++level)
            trees += std::string ("a\0", 2) + countOfNone + countOfOne;

        return trees;
    };

    const auto privateTree = [] (const std::string& counts)
    { return std::string ("JUCEPrivateData\0", 16) + counts; };

    struct Row
    {
        const char* name;
        std::string state;
        bool blobRestores;
    };

    const Row rows[] {
        { "the saved state", state, true },
        { "a trailer claiming more than the state holds", withTrailer ("", "", 0x100000010), false },
        { "the saved state's trailer claiming all of it", withTrailer (blob, privateData, blob.size() + privateData.size()), false },
        { "the saved state's trailer claiming a byte more than all", withTrailer (blob, privateData, blob.size() + privateData.size() + 1), false },
        { "a trailer claiming the largest size", withTrailer (blob, "", ~std::uint64_t (0)), false },
        { "a trailer with no room for its zero bytes", std::string (3, '\0') + littleEndian (0, 8) + "JUCEPrivateData", false },
        { "private data claiming two billion children", withTrailer (blob, privateTree (countOfNone + countOfTwoBillion)), true },
        { "private data claiming two billion properties", withTrailer (blob, privateTree (countOfTwoBillion)), true },
        { "private data nested twelve thousand deep", withTrailer (blob, privateTree (countOfNone + countOfOne + nestedTrees (12000))), true },
        { "a megabyte of private data nested two hundred thousand deep", withTrailer (blob, privateTree (countOfNone + countOfOne + nestedTrees (200000))), false },
    };

    const auto fresh = describe();
    const auto restored = describe ({ "--load-state", saved.getFullPathName().toStdString() });
    ASSERT_NE (restored.parameter ("Range"), nullptr);
    ASSERT_EQ (restored.parameter ("Range")->text, "7");

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto preset = scratch.file ("crafted.vstpreset");
        writePreset (saved, preset, row.state);
        const auto described = describe ({ "--load-state", preset.getFullPathName().toStdString() });
        const auto& expected = row.blobRestores ? restored : fresh;
        ASSERT_EQ (described.parameters.size(), expected.parameters.size());

        for (size_t i = 0; i < expected.parameters.size(); ++i)
        {
            EXPECT_EQ (described.parameters[i].title, expected.parameters[i].title);
            EXPECT_EQ (described.parameters[i].text, expected.parameters[i].text) << expected.parameters[i].title;
        }
    }
}
