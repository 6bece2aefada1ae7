#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

/** The standalone app's settings file, read by the framework's own code
    (its properties file, XML parser and memory-block decoder), which trusts
    what it reads: a damaged file could crash the app or hang it at every
    start, and at every quit. So the app vets the file before the framework
    opens it, and a file that fails is moved aside, never deleted. */
namespace StandaloneSettings
{
/** Where and how the app keeps its settings: the framework's own choices
    for a standalone plug-in (~/.config/Zelbrin.settings on Linux,
    %APPDATA%\Zelbrin\Zelbrin.settings on Windows), so existing files are
    found. */
juce::PropertiesFile::Options options();

/** A file larger than this is refused unread; the app writes a few
    kilobytes, and the framework's parser slows down with the square of the
    entities in one value. */
constexpr size_t maximumSize = 256 * 1024;

/** The verdict on a settings file's bytes: ok only if the framework may read
    them. They must be well-formed XML (read by expat through the state gate:
    no document type declaration, no processing instruction inside an
    element, nesting limited) with a "PROPERTIES" root; every value the
    framework would parse as XML (one that starts with '<', and
    "audioSetup") must pass the same reading; "filterState" must be a memory
    block the framework can decode whose bytes the state gate accepts. */
juce::Result vet (const void* data, size_t size);

/** What became of a settings file that was refused. */
struct SetAside
{
    /** Why it was refused, in a few words. */
    juce::String problem;
    /** Where its bytes are now: beside it, with a time and ".damaged"
        appended to its name, or where it was when it could not be moved. */
    juce::File keptAs;
    bool moved = false;

    /** The notice for the user, in a sentence or two. */
    juce::String describe() const;
};

/** Vets the settings file, if there is one, and moves a file that fails
    aside; nothing when there is none or it passed. */
std::optional<SetAside> setAsideIfDamaged (const juce::File& settingsFile);
} // namespace StandaloneSettings
