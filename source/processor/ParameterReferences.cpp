/*
 * Looks up a tree's parameters by the IDs in their table rows and binds them as float references,
 * valid only while the processor that owns the parameters lives.
 */
#include "ParameterReferences.h"

juce::AudioParameterFloat& parameterFor (juce::AudioProcessorValueTreeState& state, const ParameterInfo& info)
{
    // getParameter() gives a base-class pointer, null for an unknown ID; the cast also yields null
    // for a parameter of another type.
    auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (state.getParameter (info.id));

    // Only trees made from the parameter table are ever asked.
    jassert (parameter != nullptr);
    return *parameter;
}

ParameterReferences::ParameterReferences (juce::AudioProcessorValueTreeState& state)
    : bend (parameterFor (state, Parameters::bend))
    , range (parameterFor (state, Parameters::range))
    , fine (parameterFor (state, Parameters::fine))
    , mix (parameterFor (state, Parameters::mix))
    , smooth (parameterFor (state, Parameters::smooth))
{
}
