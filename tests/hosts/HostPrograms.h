#pragma once

#include "support/Files.h"
#include "support/Programs.h"

#include <string>
#include <vector>

/** The programs the host tests run. They know the plug-in only as the built
    bundles; what its processor itself gives comes from zelbrin-render. */
namespace hosts
{
using namespace testsupport;

/** Our lilv host, with the built LV2 bundle loaded. */
ProgramResult lv2host (std::vector<std::string> arguments);

/** Our VST3 host; arguments name the bundle where they need it (vst3Bundle()). */
ProgramResult vst3host (std::vector<std::string> arguments);
std::string vst3Bundle();

/** The reference every host is held to: zelbrin-render's output for an input
    file, the processor itself on the same blocks (512 unless the options say
    otherwise) and as long as the input. Options as on its command line. */
juce::AudioBuffer<float> renderReference (const juce::File& input, std::vector<std::string> options = {});

/** A MIDI file with the pitch wheel at its top at time 0: for zelbrin-render,
    what a message before the first block is to a host. */
juce::File wheelAtTopFile (const ScratchFolder& scratch);

/** Switches modes on (attributes of the state's root, such as "trackPitch")
    in a state a host saved, as a user's click would have before saving:
    in our lilv host's state folder, or in our VST3 host's .vstpreset. Writes
    the plug-in's state blob as edited to `blobFile` too, for zelbrin-render's
    --state. */
void switchModesOnInLv2State (const juce::File& stateFolder, const std::vector<const char*>& attributes, const juce::File& blobFile);
void switchModesOnInVst3Preset (const juce::File& preset, const std::vector<const char*>& attributes, const juce::File& blobFile);
} // namespace hosts
