#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Typed references to the parameters of a tree made from the parameter table,
    looked up once, so that nothing searches the tree by ID afterwards. */
struct ParameterReferences
{
    explicit ParameterReferences (juce::AudioProcessorValueTreeState&);

    juce::AudioParameterFloat& bend;
    juce::AudioParameterFloat& range;
    juce::AudioParameterFloat& fine;
    juce::AudioParameterFloat& mix;
    juce::AudioParameterFloat& smooth;
};

/** The parameter of a tree for a row of the table. */
juce::AudioParameterFloat& parameterFor (juce::AudioProcessorValueTreeState&, const ParameterInfo&);
