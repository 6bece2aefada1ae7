// libFuzzer target: any bytes handed to setStateInformation, as a host, a
// settings file or a state file on disk might hand them over. Besides the
// sanitizers' own checks, every input must leave each parameter at a finite
// value inside its range, a blob the gate refuses must change nothing, and
// the state saved afterwards must pass the gate and restore into a fresh
// processor with the same values exactly.
//
// The mutator knows the blob's layout. Besides libFuzzer's own mutations
// (with a dictionary of XML tokens, given on the command line) it sometimes
// repairs the header, so that the text reaches the parsers, repeats a
// stretch of the text many times over, or inserts deep balanced nesting
// after a tag, so that deep documents are well-formed enough to get past
// expat's own checks to the depth rule.

#include "FuzzSupport.h"

#include "processor/StateBlobGate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

namespace
{
using namespace FuzzSupport;

constexpr std::array<const char*, 5> parameterIds { Parameters::bend.id, Parameters::range.id, Parameters::fine.id, Parameters::mix.id, Parameters::smooth.id };
constexpr size_t headerSize = 8;

std::array<float, 5> valuesOf (ZelbrinAudioProcessor& processor)
{
    std::array<float, 5> values {};

    for (size_t i = 0; i < parameterIds.size(); ++i)
        values[i] = processor.apvts.getRawParameterValue (parameterIds[i])->load();

    return values;
}

/** The framework's header for the bytes that follow it, all of them text. */
void writeHeader (std::uint8_t* data, size_t size)
{
    if (size <= headerSize)
        return;

    const std::uint32_t fields[] { 0x21324356, static_cast<std::uint32_t> (size - headerSize) };

    for (size_t i = 0; i < headerSize; ++i)
        data[i] = static_cast<std::uint8_t> (fields[i / 4] >> (8 * (i % 4)));
}

/** How many copies of `length` bytes to add: mostly a few hundred (past the
    gate's depth limit), now and then tens of thousands (past what the
    framework's recursion could take), never beyond maxSize. */
size_t chooseCopies (size_t size, size_t maxSize, size_t length, std::minstd_rand& random)
{
    const auto room = (maxSize - size) / length;
    return room == 0 ? 0 : 1 + random() % std::min<size_t> (room, random() % 8 == 0 ? 16384 : 512);
}

/** Inserts copies of a short stretch of the text right after it. */
size_t repeatStretch (std::uint8_t* data, size_t size, size_t maxSize, std::minstd_rand& random)
{
    if (size <= headerSize)
        return size;

    const auto start = headerSize + random() % (size - headerSize);
    const auto length = 1 + random() % std::min<size_t> (16, size - start);
    const auto copies = chooseCopies (size, maxSize, length, random);
    std::memmove (data + start + length * (copies + 1), data + start + length, size - start - length);

    for (size_t copy = 1; copy <= copies; ++copy)
        std::memcpy (data + start + length * copy, data + start, length);

    return size + length * copies;
}

/** Inserts balanced nesting right after a tag: an element opened many times
    over, each time hiding "/>" or "<" from anything that only counts
    characters, then closed as often. Inside well-formed text it stays
    well-formed, so it reaches the parsers' handling of depth. */
size_t insertNesting (std::uint8_t* data, size_t size, size_t maxSize, std::minstd_rand& random)
{
    static constexpr std::string_view openings[] { "<a>", "<a v=\"/>\">", "<a><![CDATA[/>]]>", "<a><!-- /> -->", "<a>&lt;b>" };
    constexpr std::string_view closing = "</a>";

    std::vector<size_t> tagEnds;

    for (auto i = headerSize; i < size; ++i)
        if (data[i] == '>')
            tagEnds.push_back (i + 1);

    if (tagEnds.empty())
        return size;

    const auto at = tagEnds[random() % tagEnds.size()];
    const auto opening = openings[random() % std::size (openings)];
    const auto copies = chooseCopies (size, maxSize, opening.size() + closing.size(), random);
    const auto inserted = copies * (opening.size() + closing.size());

    std::memmove (data + at + inserted, data + at, size - at);

    for (size_t copy = 0; copy < copies; ++copy)
    {
        std::memcpy (data + at + copy * opening.size(), opening.data(), opening.size());
        std::memcpy (data + at + copies * opening.size() + copy * closing.size(), closing.data(), closing.size());
    }

    return size + inserted;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseFramework();
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator (std::uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random (seed);
    size = LLVMFuzzerMutate (data, size, maxSize);

    const auto choice = random() % 8;

    if (choice == 0)
        size = repeatStretch (data, size, maxSize, random);
    else if (choice == 1)
        size = insertNesting (data, size, maxSize, random);

    if (choice <= 3)
        writeHeader (data, size);

    return size;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return 0;

    const auto sizeInBytes = static_cast<int> (size);

    // Every parameter away from its default, so that any change shows, and
    // saved once, as a host or the app would have, so that the restore
    // meets a tree that is already up to date.
    ZelbrinAudioProcessor processor;

    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (0.3f);

    juce::MemoryBlock previous;
    processor.getStateInformation (previous);
    const auto before = valuesOf (processor);

    processor.setStateInformation (data, sizeInBytes);
    checkParametersInRange (processor);

    if (StateBlobGate::parse (data, sizeInBytes) == nullptr && valuesOf (processor) != before)
        fail ("a blob the gate refuses changed the state");

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    if (blob.getSize() <= 9
        || juce::ByteOrder::littleEndianInt (blob.getData()) != 0x21324356
        || juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4) != blob.getSize() - 9
        || blob[blob.getSize() - 1] != 0)
        fail ("saved blob has the wrong layout");

    juce::String problem;
    const auto xml = StateBlobGate::parse (blob.getData(), static_cast<int> (blob.getSize()), &problem);

    if (xml == nullptr)
        fail ("the gate refuses a saved blob:", problem);

    for (const auto* id : parameterIds)
    {
        const auto* param = xml->getChildByAttribute ("id", id);

        if (param == nullptr || ! param->hasAttribute ("value"))
            fail ("saved blob lacks a value", id);
    }

    ZelbrinAudioProcessor restored;
    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

    if (valuesOf (restored) != valuesOf (processor))
        fail ("a save and restore changed a value", xml->toString (juce::XmlElement::TextFormat().singleLine()));

    return 0;
}
