#pragma once

#include "support/Files.h"
#include "support/MidiFiles.h"
#include "support/Programs.h"
#include "support/Spectrum.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

/** What the renderer's end-to-end tests share beyond the common support:
    running the program. */
namespace testsupport
{
/** Runs the real zelbrin-render with the given arguments, optionally as the
    unprivileged user "nobody" (file permissions do not stop root). */
inline ProgramResult runRenderer (const juce::StringArray& arguments, bool asNobody = false)
{
    std::vector<std::string> command;

    if (asNobody)
        command = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };

    command.push_back (ZELBRIN_RENDER_PATH);

    for (const auto& argument : arguments)
        command.push_back (argument.toStdString());

    return runProgram (command);
}
} // namespace testsupport
