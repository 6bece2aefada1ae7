#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string_view>

/** The one way in for a parameter state blob that comes from outside: a
    host's project, a state file, the app's settings file.

    The framework's XML parser trusts its input. It recurses once per level
    of nesting (a deep enough document overflows the stack), loops for ever
    on a processing instruction followed by text inside an element, and
    reads past the end of text that is not valid UTF-8. So the text it would
    parse is first read by expat, a streaming parser that does not recurse
    and refuses whatever is not well-formed XML, and the framework only gets
    to see text that passed. */
namespace StateBlobGate
{
/** Elements nested deeper than this are refused; a state is two levels deep. */
constexpr int maximumDepth = 256;

/** An element with more attributes than this is refused; a state's have
    three at most. The framework keeps an element's attributes, and a tree's
    properties, in lists it searches once for each it adds, so loading and
    saving take time that grows with the square of their number per element
    (80 000 on one element took the app 37 seconds to save). */
constexpr int maximumAttributesPerElement = 64;

/** A blob with more elements than this is refused; a state has six. The
    time a blob takes grows with its elements only in proportion, as with
    its size (some 0.3 s a megabyte to load and save); the limit bounds it.
    It lies far beyond what the fuzzers' inputs can hold: a restore adds the
    parameters a blob lacks, an element each, and what is saved must load
    again. */
constexpr int maximumElements = 65536;

/** The blob's XML as the framework's getXmlFromBinary reads it, or nullptr
    (with the reason, in one line, in problem when one is given).

    The framework parses exactly the text getXmlFromBinary would, and only
    once expat has read it and found none of this: text that is not
    well-formed XML (decoded as UTF-8, whatever its declaration says); a
    byte-order mark or a document type declaration (the framework reads
    neither as expat does, and a state has neither); elements nested deeper
    than maximumDepth, more than maximumElements of them, or one with more
    than maximumAttributesPerElement attributes; a processing instruction
    inside an element; two
    attributes of one element that become one property of the tree ("x" and
    "base64:x"); a binary ("base64:") value that claims more bytes than it
    holds, which the framework would allocate before decoding. Blobs that getXmlFromBinary refuses before parsing (too
    short, wrong magic number, length not positive) give nullptr as they
    always did. */
std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes, juce::String* problem = nullptr);

/** The verdict of the same reading on XML text from elsewhere (such as the
    app's settings file and the XML in its values): ok only for text that
    parse() would hand to the framework, with elements nested no deeper than
    depthLimit. */
juce::Result checkXml (std::string_view text, int depthLimit = maximumDepth);

/** The bytes of a memory block kept as text in the framework's form
    ("size.base64", as juce::MemoryBlock::toBase64Encoding writes it),
    decoded by the framework only when the size, as for binary values above,
    is plain digits and no more than the text's length; else nothing. */
std::optional<juce::MemoryBlock> decodeMemoryBlock (std::string_view text);
} // namespace StateBlobGate
