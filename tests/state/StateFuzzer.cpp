// libFuzzer target: any bytes handed to setStateInformation, as a host, a
// settings file or a state file on disk might hand them over. Besides the
// sanitizers' own checks, every input must leave each parameter at a finite
// value inside its range, and saving that state and restoring it into a fresh
// processor must give the same values exactly.

#include "processor/ZelbrinAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
[[noreturn]] void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "state invariant broken: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

void checkParameters (ZelbrinAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            fail ("parameter without a range");

        const auto& range = ranged->getNormalisableRange();
        const auto value = processor.apvts.getRawParameterValue (ranged->getParameterID())->load();

        if (! std::isfinite (value) || value < range.start || value > range.end)
            fail ("value outside its range", ranged->getParameterID() + " = " + juce::String (value));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Parameter trees start timers, which need the message manager. It is
    // shut down at exit before the framework's own statics go: the first
    // processor creates them, so the exit handler registered after it runs
    // first.
    static juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
    juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    ZelbrinAudioProcessor {};
    std::atexit ([]
                 { delete juceInitialiser; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    // Saved once first, as a host or the app would have, so the restore
    // meets a tree that is already up to date.
    ZelbrinAudioProcessor processor;
    juce::MemoryBlock previous;
    processor.getStateInformation (previous);

    processor.setStateInformation (data, static_cast<int> (size));
    checkParameters (processor);

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    if (blob.getSize() <= 9
        || juce::ByteOrder::littleEndianInt (blob.getData()) != 0x21324356
        || juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4) != blob.getSize() - 9
        || blob[blob.getSize() - 1] != 0)
        fail ("saved blob has the wrong layout");

    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));

    if (xml == nullptr)
        fail ("saved blob does not parse");

    for (const auto* info : Parameters::all)
    {
        const auto* id = info->id;
        const auto* param = xml->getChildByAttribute ("id", id);

        if (param == nullptr || ! param->hasAttribute ("value"))
            fail ("saved blob lacks a value", id);
    }

    ZelbrinAudioProcessor restored;
    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

    for (const auto* info : Parameters::all)
    {
        const auto* id = info->id;
        const auto before = processor.apvts.getRawParameterValue (id)->load();
        const auto after = restored.apvts.getRawParameterValue (id)->load();

        if (before != after)
            fail ("value changed by a save and restore", juce::String (id) + ": " + juce::String (before) + " -> " + juce::String (after));
    }

    return 0;
}
