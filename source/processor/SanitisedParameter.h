#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** A parameter of a tree made from the parameter table, looked up once by its
    row (nothing searches the tree by ID afterwards), and its value as the
    audio thread reads it, sanitised: a host can push a non-finite value
    through the normalised interface, and that is heard as the parameter's
    default rather than turning the output into NaN. */
class SanitisedParameter
{
public:
    SanitisedParameter (juce::AudioProcessorValueTreeState&, const ParameterInfo&);

    /** The plain value, or the default where the stored one is not finite. */
    float load() const noexcept
    {
        const auto value = parameter.get();
        return std::isfinite (value) ? value : fallback;
    }

    /** The framework's parameter, for what is not read on the audio thread. */
    juce::AudioParameterFloat& parameter;

private:
    const float fallback;
};
