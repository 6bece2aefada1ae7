#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Checks on a parameter state blob before and after the framework reads it.
    The blob comes from outside (a host's project, a state file, the app's
    settings file), and the framework's XML parser trusts what it is given. */
namespace StateBlobChecks
{
/** False when the text of a blob, as the framework would parse it, is not
    valid UTF-8 (the parser then reads past the end of the data), nests
    elements far deeper than any state (its recursion would overflow the
    stack), or holds a processing instruction inside an element (it would
    loop for ever). Blobs the framework refuses anyway (too short, wrong
    magic, no length) pass: they never reach the parser. */
bool isSafeToParse (const void* data, int sizeInBytes);

/** True when any node of the tree holds two properties of the same name. */
bool hasRepeatedProperty (const juce::ValueTree& root);

/** True for a stored parameter value that is a finite number within the
    range of a float, written as nothing but that number. */
bool isReadableValue (const juce::var& value);
} // namespace StateBlobChecks
