#include "HostStates.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace testsupport
{
namespace
{
    /** A host's data that holds the plug-in's state blob (the magic, the
        length, the XML text and a zero) somewhere, with the modes switched
        on in the blob; what is around it is kept. */
    juce::MemoryBlock withModesOn (const juce::MemoryBlock& data, const std::vector<const char*>& attributes, juce::MemoryBlock& blob)
    {
        const auto* bytes = static_cast<const char*> (data.getData());
        const auto magic = juce::String ("VC2!");
        size_t at = 0;

        while (at + 8 <= data.getSize() && std::memcmp (bytes + at, magic.toRawUTF8(), 4) != 0)
            ++at;

        EXPECT_LE (at + 8, data.getSize()) << "no state blob in the host's data";

        if (at + 8 > data.getSize())
            return data;

        const auto end = at + 9 + static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + at + 4));
        auto xml = juce::AudioProcessor::getXmlFromBinary (bytes + at, static_cast<int> (end - at));
        EXPECT_NE (xml, nullptr);

        if (xml == nullptr)
            return data;

        for (const auto* attribute : attributes)
            xml->setAttribute (attribute, "1");

        blob.reset();
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);

        juce::MemoryBlock edited (bytes, at);
        edited.append (blob.getData(), blob.getSize());
        edited.append (bytes + end, data.getSize() - end);
        return edited;
    }
} // namespace

void switchModesOnInLv2State (const juce::File& stateFolder, const std::vector<const char*>& attributes, const juce::File& blobFile)
{
    // The blob is a string property, in the framework's text encoding of memory blocks.
    const auto stateFile = stateFolder.getChildFile ("state.ttl");
    const auto text = stateFile.loadFileAsString();
    const auto start = text.indexOf (":StateString> \"") + juce::String (":StateString> \"").length();
    const auto end = text.indexOfChar (start, '"');
    ASSERT_TRUE (start > 20 && end > start) << text;

    juce::MemoryBlock data, blob;
    ASSERT_TRUE (data.fromBase64Encoding (text.substring (start, end)));
    const auto edited = withModesOn (data, attributes, blob);
    ASSERT_TRUE (stateFile.replaceWithText (text.substring (0, start) + edited.toBase64Encoding() + text.substring (end)));
    ASSERT_TRUE (blobFile.replaceWithData (blob.getData(), blob.getSize()));
}

void switchModesOnInVst3Preset (const juce::File& preset, const std::vector<const char*>& attributes, const juce::File& blobFile)
{
    // A preset file: "VST3", a version, the class ID, the offset of the chunk
    // list, which follows the data: "List", a count, then an ID, offset and
    // size per chunk. The component's chunk ("Comp") starts with the blob.
    juce::MemoryBlock file;
    ASSERT_TRUE (preset.loadFileAsData (file));
    const auto* bytes = static_cast<const char*> (file.getData());
    ASSERT_EQ (juce::String (bytes, 4), "VST3");
    const auto listAt = static_cast<size_t> (juce::ByteOrder::littleEndianInt64 (bytes + 40));
    ASSERT_EQ (juce::String (bytes + listAt, 4), "List");
    const auto count = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + listAt + 4));

    struct Chunk
    {
        juce::String id;
        juce::int64 offset, size;
    };

    std::vector<Chunk> chunks;

    for (int i = 0; i < count; ++i)
    {
        const auto* entry = bytes + listAt + 8 + 20 * static_cast<size_t> (i);
        chunks.push_back ({ juce::String (entry, 4), static_cast<juce::int64> (juce::ByteOrder::littleEndianInt64 (entry + 4)), static_cast<juce::int64> (juce::ByteOrder::littleEndianInt64 (entry + 12)) });
    }

    const auto component = std::find_if (chunks.begin(), chunks.end(), [] (const auto& chunk) { return chunk.id == "Comp"; });
    ASSERT_NE (component, chunks.end());

    juce::MemoryBlock blob;
    const auto edited = withModesOn (juce::MemoryBlock (bytes + component->offset, static_cast<size_t> (component->size)), attributes, blob);
    const auto grown = static_cast<juce::int64> (edited.getSize()) - component->size;

    juce::MemoryOutputStream out;
    out.write (bytes, 40);
    out.writeInt64 (static_cast<juce::int64> (listAt) + grown);
    out.write (bytes + 48, static_cast<size_t> (component->offset) - 48);
    out.write (edited.getData(), edited.getSize());
    out.write (bytes + component->offset + component->size, listAt - static_cast<size_t> (component->offset + component->size));
    out.write ("List", 4);
    out.writeInt (count);

    for (const auto& chunk : chunks)
    {
        out.write (chunk.id.toRawUTF8(), 4);
        out.writeInt64 (chunk.offset > component->offset ? chunk.offset + grown : chunk.offset);
        out.writeInt64 (chunk.id == "Comp" ? chunk.size + grown : chunk.size);
    }

    const auto listEnd = listAt + 8 + 20 * static_cast<size_t> (count);
    out.write (bytes + listEnd, file.getSize() - listEnd);
    ASSERT_TRUE (preset.replaceWithData (out.getData(), out.getDataSize()));
    ASSERT_TRUE (blobFile.replaceWithData (blob.getData(), blob.getSize()));
}
} // namespace testsupport
