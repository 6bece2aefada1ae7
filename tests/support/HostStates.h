#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace testsupport
{
/** Switches modes on (attributes of the state's root, such as "trackPitch")
    in a state a host saved, as a user's click would have before saving:
    in our lilv host's state folder, or in our VST3 host's .vstpreset. Writes
    the plug-in's state blob as edited to `blobFile` too, for zelbrin-render's
    --state. */
void switchModesOnInLv2State (const juce::File& stateFolder, const std::vector<const char*>& attributes, const juce::File& blobFile);
void switchModesOnInVst3Preset (const juce::File& preset, const std::vector<const char*>& attributes, const juce::File& blobFile);
} // namespace testsupport
