#include "StateBlobChecks.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace StateBlobChecks
{
namespace
{
    /** True when the bytes up to the first zero byte (or all of them) are
        well-formed UTF-8: no stray or missing continuation bytes, no overlong
        forms, no surrogates, nothing beyond U+10FFFF. */
    bool isValidUtf8Text (const std::uint8_t* text, size_t size)
    {
        for (size_t i = 0; i < size && text[i] != 0;)
        {
            const auto lead = text[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            size_t extraBytes = 0;
            std::uint32_t codePoint = 0, smallest = 0;

            if ((lead & 0xe0) == 0xc0)
                extraBytes = 1, codePoint = lead & 0x1fu, smallest = 0x80;
            else if ((lead & 0xf0) == 0xe0)
                extraBytes = 2, codePoint = lead & 0x0fu, smallest = 0x800;
            else if ((lead & 0xf8) == 0xf0)
                extraBytes = 3, codePoint = lead & 0x07u, smallest = 0x10000;
            else
                return false;

            if (size - i <= extraBytes)
                return false;

            for (size_t k = 1; k <= extraBytes; ++k)
            {
                const auto next = text[i + k];

                if ((next & 0xc0) != 0x80)
                    return false;

                codePoint = (codePoint << 6) | (next & 0x3fu);
            }

            if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            i += extraBytes + 1;
        }

        return true;
    }

    constexpr int maximumNesting = 256;

    /** True when the text up to its first zero byte holds what the
        framework's XML parser cannot take: elements nested more than `limit`
        levels deep (it recurses once per level, so a deep enough file would
        overflow the stack), or a processing instruction ("<?…?>") inside an
        element, on which it loops for ever when text follows. Nesting is
        counted generously: every "<" that starts a tag other than a closing
        tag, a declaration or a comment opens a level, which "</" or "/>"
        closes again. */
    bool hasStructureTheParserCannotTake (const std::uint8_t* text, size_t size, int limit)
    {
        int depth = 0;

        for (size_t i = 0; i < size && text[i] != 0; ++i)
        {
            const auto next = i + 1 < size ? text[i + 1] : 0;

            if (text[i] == '<' && next == '?')
            {
                if (depth > 0)
                    return true;
            }
            else if (text[i] == '<' && next != '/' && next != '!')
            {
                if (++depth > limit)
                    return true;
            }
            else if ((text[i] == '<' && next == '/') || (text[i] == '/' && next == '>'))
            {
                depth = juce::jmax (0, depth - 1);
            }
        }

        return false;
    }
} // namespace

bool isSafeToParse (const void* data, int sizeInBytes)
{
    // The framework itself refuses these before parsing.
    if (data == nullptr || sizeInBytes <= 8)
        return true;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto storedLength = static_cast<std::int32_t> (juce::ByteOrder::littleEndianInt (bytes + 4));

    if (storedLength <= 0)
        return true;

    // The text the framework parses: the bytes after the header, as many as
    // the length field says but no more than there are.
    const auto* text = bytes + 8;
    const auto textSize = static_cast<size_t> (juce::jmin (sizeInBytes - 8, storedLength));

    // Our tree is two levels deep and holds no processing instructions.
    return isValidUtf8Text (text, textSize) && ! hasStructureTheParserCannotTake (text, textSize, maximumNesting);
}

bool hasRepeatedProperty (const juce::ValueTree& root)
{
    std::vector<juce::ValueTree> pending { root };

    while (! pending.empty())
    {
        const auto node = pending.back();
        pending.pop_back();

        for (int i = 1; i < node.getNumProperties(); ++i)
            for (int j = 0; j < i; ++j)
                if (node.getPropertyName (i) == node.getPropertyName (j))
                    return true;

        for (const auto& child : node)
            pending.push_back (child);
    }

    return false;
}

bool isReadableValue (const juce::var& value)
{
    auto number = 0.0;

    if (value.isString())
    {
        const auto text = value.toString().trim();

        if (text.isEmpty())
            return false;

        auto end = text.getCharPointer();
        number = juce::CharacterFunctions::readDoubleValue (end);

        if (! end.isEmpty())
            return false;
    }
    else if (value.isInt() || value.isInt64() || value.isDouble())
    {
        number = static_cast<double> (value);
    }
    else
    {
        return false;
    }

    return std::isfinite (number) && std::abs (number) <= std::numeric_limits<float>::max();
}
} // namespace StateBlobChecks
