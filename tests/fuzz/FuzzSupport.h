#pragma once

#include "FuzzEntryPoints.h"
#include "processor/ZelbrinAudioProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

/** What the fuzz targets share: the framework set up once, and the checks
    after each input. A broken invariant prints what broke and aborts, which
    libFuzzer records as a crash together with the input that caused it. */
namespace FuzzSupport
{
[[noreturn]] inline void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "invariant broken: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

/** For LLVMFuzzerInitialize: parameter trees start timers, which need the
    message manager. It is shut down at exit before the framework's own
    statics go: the first processor creates them, so the exit handler
    registered after it runs first. */
inline void initialiseFramework()
{
    static juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
    juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    ZelbrinAudioProcessor {};
    std::atexit ([]
                 { delete juceInitialiser; });
}

/** Every parameter holds a finite value inside its range. */
inline void checkParametersInRange (ZelbrinAudioProcessor& processor)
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
} // namespace FuzzSupport
