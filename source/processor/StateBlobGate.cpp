#include "StateBlobGate.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace StateBlobGate
{
namespace
{
    /** The text of a blob that the framework's getXmlFromBinary hands to its
        parser: the bytes after the header, as many as the length field says
        but no more than there are, up to the first zero byte (where the
        parser's text ends). When it refuses the blob before parsing, the
        reason instead. */
    struct BlobText
    {
        std::string_view text;
        const char* refusedBeforeParsing = nullptr;
    };

    BlobText locateText (const void* data, int sizeInBytes)
    {
        // "VC2!", the framework's mark of XML stored as binary.
        constexpr std::uint32_t magicNumber = 0x21324356;

        if (data == nullptr || sizeInBytes <= 8)
            return { {}, "it is too short to be a state" };

        const auto* bytes = static_cast<const char*> (data);

        if (juce::ByteOrder::littleEndianInt (bytes) != magicNumber)
            return { {}, "it does not start as a state does (\"VC2!\")" };

        const auto storedLength = static_cast<std::int32_t> (juce::ByteOrder::littleEndianInt (bytes + 4));

        if (storedLength <= 0)
            return { {}, "its length field is not positive" };

        const std::string_view window (bytes + 8, static_cast<size_t> (juce::jmin (sizeInBytes - 8, storedLength)));
        return { window.substr (0, window.find ('\0')) };
    }

    juce::String fromUtf8 (std::string_view text)
    {
        return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    }

    /** True for a size written in plain decimal digits (none mean 0) that
        is no larger than the limit. */
    bool isSizeWithin (std::string_view digits, size_t limit)
    {
        if (digits.size() > 10)
            return false;

        std::uint64_t size = 0;

        for (const auto digit : digits)
        {
            if (digit < '0' || digit > '9')
                return false;

            size = size * 10 + static_cast<std::uint64_t> (digit - '0');
        }

        return size <= limit;
    }

    /** Reads text with expat, which stops at the first thing that is not
        well-formed, and stops it too at the first thing the framework's
        parser cannot take although it is well-formed. */
    class Reader
    {
    public:
        explicit Reader (int depthLimitToUse = maximumDepth)
            : depthLimit (depthLimitToUse)
        {
            if (parser != nullptr)
            {
                XML_SetUserData (parser, this);
                XML_SetElementHandler (parser, elementStarts, elementEnds);
                XML_SetProcessingInstructionHandler (parser, processingInstruction);
                XML_SetStartDoctypeDeclHandler (parser, doctypeStarts);
            }
        }

        ~Reader()
        {
            if (parser != nullptr)
                XML_ParserFree (parser);
        }

        juce::Result read (std::string_view text)
        {
            if (parser == nullptr)
                return juce::Result::fail ("there is not enough memory to read it");

            // The framework reads a byte-order mark as text before the root element.
            if (text.substr (0, 3) == "\xef\xbb\xbf")
                return juce::Result::fail ("it starts with a byte-order mark");

            if (XML_Parse (parser, text.data(), static_cast<int> (text.size()), XML_TRUE) == XML_STATUS_OK)
                return juce::Result::ok();

            if (problem.isNotEmpty())
                return juce::Result::fail (problem);

            return juce::Result::fail (juce::String ("it is not well-formed XML (") + XML_ErrorString (XML_GetErrorCode (parser)) + ") at "
                                       + position());
        }

    private:
        static Reader& of (void* userData) { return *static_cast<Reader*> (userData); }

        static void XMLCALL elementStarts (void* userData, const XML_Char*, const XML_Char** attributes)
        {
            auto& reader = of (userData);

            // The framework recurses once per level; expat keeps its own
            // stack on the heap.
            if (++reader.depth > reader.depthLimit)
                reader.stop ("its elements are nested more than " + juce::String (reader.depthLimit) + " levels deep");
            else if (++reader.elements > maximumElements)
                reader.stop ("it holds more than " + juce::String (maximumElements) + " elements");
            else if (XML_GetSpecifiedAttributeCount (reader.parser) / 2 > maximumAttributesPerElement)
                reader.stop ("an element holds more than " + juce::String (maximumAttributesPerElement) + " attributes");
            else
                reader.checkBinaryAttributes (attributes);
        }

        static void XMLCALL elementEnds (void* userData, const XML_Char*)
        {
            --of (userData).depth;
        }

        static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
        {
            // The framework's parser loops for ever when text follows one
            // inside an element. Before and after the root it skips them.
            if (auto& reader = of (userData); reader.depth > 0)
                reader.stop ("it holds a processing instruction inside an element");
        }

        static void XMLCALL doctypeStarts (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            // A state has none, and the framework would expand the entities it
            // declares with rules of its own, not expat's.
            of (userData).stop ("it holds a document type declaration");
        }

        /** The tree reads an attribute "base64:x" whose value holds a '.' as
            binary data, kept in a property "x": the framework allocates the
            number of bytes written before the '.', then decodes the rest. So
            "x" beside it would give one property two values, and a size the
            value cannot hold could exhaust the memory (or, negative, make
            the allocation fail). Any other value stays text under the
            attribute's own name. Expat itself refuses a name that appears
            twice. */
        void checkBinaryAttributes (const XML_Char** attributes)
        {
            constexpr std::string_view binaryPrefix = "base64:";

            names.clear();

            for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
                names.emplace_back (*attribute);

            std::sort (names.begin(), names.end());

            for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            {
                const std::string_view name (attribute[0]), value (attribute[1]);
                const auto dot = value.find ('.');

                if (name.substr (0, binaryPrefix.size()) != binaryPrefix || dot == std::string_view::npos)
                    continue;

                if (! isSizeWithin (value.substr (0, dot), value.size()))
                    return stop ("the binary value of \"" + fromUtf8 (name) + "\" claims more bytes than it holds");

                if (const auto property = name.substr (binaryPrefix.size()); std::binary_search (names.begin(), names.end(), property))
                    return stop ("an element holds both \"" + fromUtf8 (property) + "\" and \"" + fromUtf8 (name) + "\"");
            }
        }

        void stop (const juce::String& why)
        {
            // A stopped parser may still report the event it was in.
            if (problem.isEmpty())
                problem = why + " at " + position();

            XML_StopParser (parser, XML_FALSE);
        }

        juce::String position() const
        {
            return "line " + juce::String (static_cast<juce::int64> (XML_GetCurrentLineNumber (parser))) + ", column "
                   + juce::String (static_cast<juce::int64> (XML_GetCurrentColumnNumber (parser) + 1));
        }

        // The framework decodes the text as UTF-8 whatever its declaration
        // says, so expat must too.
        XML_Parser parser = XML_ParserCreate ("UTF-8");
        const int depthLimit;
        int depth = 0, elements = 0;
        juce::String problem;
        std::vector<std::string_view> names;

        JUCE_DECLARE_NON_COPYABLE (Reader)
    };
} // namespace

std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes, juce::String* problem)
{
    const auto refuse = [problem] (const juce::String& why)
    {
        if (problem != nullptr)
            *problem = why;

        return std::unique_ptr<juce::XmlElement>();
    };

    const auto blob = locateText (data, sizeInBytes);

    if (blob.refusedBeforeParsing != nullptr)
        return refuse (blob.refusedBeforeParsing);

    if (const auto verdict = Reader().read (blob.text); verdict.failed())
        return refuse (verdict.getErrorMessage());

    // Exactly the text that passed, as getXmlFromBinary would hand it over.
    if (auto xml = juce::parseXML (fromUtf8 (blob.text)))
        return xml;

    return refuse ("the framework cannot read its XML");
}

juce::Result checkXml (std::string_view text, int depthLimit)
{
    return Reader (depthLimit).read (text);
}

std::optional<juce::MemoryBlock> decodeMemoryBlock (std::string_view text)
{
    const auto dot = text.find ('.');

    if (dot == std::string_view::npos || ! isSizeWithin (text.substr (0, dot), text.size()))
        return {};

    juce::MemoryBlock block;
    block.fromBase64Encoding (fromUtf8 (text));
    return block;
}
} // namespace StateBlobGate
