#pragma once

#include "support/Files.h"
#include "support/HostStates.h"
#include "support/Programs.h"

#include <functional>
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

/** A copy (in `folder`) of a state folder our LV2 host saved, with the
    plug-in's state string replaced by `text`, which needs no escaping in
    Turtle. */
std::string withStateString (const std::string& saved, const std::string& text, const juce::File& folder);

/** A MIDI file with the pitch wheel at its top at time 0: for zelbrin-render,
    what a message before the first block is to a host. */
juce::File wheelAtTopFile (const ScratchFolder& scratch);

/** The modes a user switches from the editor are kept in the state, not in
    parameters. For each set of them (the state root's attributes): a host
    run (`render`, given more options) with these settings saves its state
    in `state`, the modes are switched on in it (`switchOn`), and a second
    run that loads it must sound as zelbrin-render does with that state, and
    unlike the first run. */
void expectModesOnInASavedStateHeard (const juce::File& input,
                                      const juce::File& output,
                                      const juce::File& state,
                                      const std::vector<std::string>& settings,
                                      const std::function<ProgramResult (std::vector<std::string>)>& render,
                                      const std::function<void (const juce::File&, const std::vector<const char*>&, const juce::File&)>& switchOn);

} // namespace hosts
