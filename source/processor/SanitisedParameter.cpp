/*
 * Finds the tree's parameter for a table row and derives from it the plain default that load()
 * falls back on.
 */
#include "SanitisedParameter.h"

namespace
{
juce::AudioParameterFloat& parameterFor (juce::AudioProcessorValueTreeState& state, const ParameterInfo& info)
{
    auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (state.getParameter (info.id));

    // Only trees made from the parameter table are ever asked.
    jassert (parameter != nullptr);
    return *parameter;
}
} // namespace

// getDefaultValue() is normalised, hence the conversion; parameter must stay declared before
// fallback, whose initialiser reads it.
SanitisedParameter::SanitisedParameter (juce::AudioProcessorValueTreeState& state, const ParameterInfo& info)
    : parameter (parameterFor (state, info))
    , fallback (parameter.convertFrom0to1 (static_cast<const juce::AudioProcessorParameter&> (parameter).getDefaultValue()))
{
}
