// libFuzzer target: any text as the state string of an LV2 state, restored
// through the framework's LV2 wrapper as a host restores a session, a preset
// or a state folder (jalv -l): the wrapper retrieves its one property,
// reads it as a memory block's text form ("size.base64-ish") and hands the
// bytes to setStateInformation. The wrapper is compiled into the fuzzer as
// the LV2 target compiles it: the built bundle cannot be loaded into an
// instrumented, sanitised process.
//
// Besides the sanitizers' checks: each input starts from the same saved
// state; afterwards the saved string decodes to a blob the gate takes and
// restores into a second instance that saves the very same string; and when
// the gate refuses what the text decodes to, the state is unchanged.
//
// The mutator knows the text form: besides libFuzzer's own mutations it
// sometimes rewrites the size before the dot, to the size the text holds,
// a little more, a negative or a huge one.

#include "FuzzSupport.h"

#include "processor/StateBlobGate.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>

namespace
{
using FuzzSupport::fail;

/** The host's URID map: each URI gets the next number. */
std::map<std::string, LV2_URID> urids;

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    return urids.emplace (uri, static_cast<LV2_URID> (urids.size() + 1)).first->second;
}

LV2_URID_Map uridMap { nullptr, mapUri };
const std::int32_t maxBlockLength = 512;
const LV2_Options_Option options[] {
    { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (maxBlockLength), mapUri (nullptr, LV2_ATOM__Int), &maxBlockLength },
    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
};
const LV2_Feature mapFeature { LV2_URID__map, &uridMap }, boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr },
    optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
const LV2_Feature* const features[] { &mapFeature, &boundedFeature, &optionsFeature, nullptr };

/** The one property of a state as the host holds it: the key the wrapper
    stored it under and its value, a string with its terminating zero. */
struct Property
{
    LV2_URID key = 0;
    std::string value;
};

LV2_State_Status storeProperty (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
{
    if (type != mapUri (nullptr, LV2_ATOM__String))
        fail ("the state is stored as something other than a string");

    auto& property = *static_cast<Property*> (handle);
    property = { key, std::string (static_cast<const char*> (value), size) };
    return LV2_STATE_SUCCESS;
}

const void* retrieveProperty (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& property = *static_cast<const Property*> (handle);

    if (key != property.key)
        return nullptr;

    *size = property.value.size();
    *type = mapUri (nullptr, LV2_ATOM__String);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return property.value.data();
}

const LV2_Descriptor* descriptor = nullptr;
const LV2_State_Interface* stateInterface = nullptr;
LV2_Handle fuzzed = nullptr, second = nullptr;
Property baseline;

Property save (LV2_Handle instance)
{
    Property property;

    if (stateInterface->save (instance, storeProperty, &property, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features) != LV2_STATE_SUCCESS || property.key == 0)
        fail ("the plug-in saved no state");

    return property;
}

void restore (LV2_Handle instance, const Property& property)
{
    stateInterface->restore (instance, retrieveProperty, const_cast<Property*> (&property), 0, features);
}

/** The bytes the wrapper hands to setStateInformation for a state string. */
juce::MemoryBlock decode (const std::string& value)
{
    juce::MemoryBlock block;
    block.fromBase64Encoding (juce::String (value.data(), value.size()));
    return block;
}

bool gateTakes (const juce::MemoryBlock& blob, juce::String* problem = nullptr)
{
    return StateBlobGate::parse (blob.getData(), static_cast<int> (blob.getSize()), problem) != nullptr;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // As a host loads the plug-in; the wrapper starts the framework itself.
    descriptor = lv2_descriptor (0);

    if (descriptor == nullptr)
        fail ("no LV2 descriptor");

    stateInterface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    fuzzed = descriptor->instantiate (descriptor, 48000.0, "", features);
    second = descriptor->instantiate (descriptor, 48000.0, "", features);

    if (stateInterface == nullptr || fuzzed == nullptr || second == nullptr)
        fail ("the plug-in did not start");

    baseline = save (fuzzed);

    // The instances go before the framework's own statics (which the first
    // of them created), as when a host unloads the plug-in.
    std::atexit ([]
                 {
                     descriptor->cleanup (second);
                     descriptor->cleanup (fuzzed); });
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator (std::uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random (seed);
    size = LLVMFuzzerMutate (data, size, maxSize);

    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto dot = text.find ('.');

    if (random() % 4 != 0 || dot == std::string_view::npos)
        return size;

    // What the text after the dot can hold, at most.
    const auto holds = (size - dot - 1) * 6 / 8;
    const std::string sizes[] { std::to_string (holds), std::to_string (holds + 1 + random() % 4), "-" + std::to_string (1 + random() % 8), std::to_string (random()) + std::to_string (random()), "" };
    const auto& written = sizes[random() % std::size (sizes)];

    if (size - dot + written.size() > maxSize)
        return size;

    std::memmove (data + written.size(), data + dot, size - dot);
    std::memcpy (data, written.data(), written.size());
    return size - dot + written.size();
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // The value as a host reads it from a state file: the text and a zero.
    Property input { baseline.key, std::string (reinterpret_cast<const char*> (data), size) + '\0' };

    restore (fuzzed, baseline);
    restore (fuzzed, input);

    const auto saved = save (fuzzed);
    juce::String problem;

    if (! gateTakes (decode (saved.value), &problem))
        fail ("the gate refuses the saved state's blob:", problem);

    if (! gateTakes (decode (input.value)) && saved.value != baseline.value)
        fail ("a state the gate refuses changed the state");

    restore (second, saved);

    if (save (second).value != saved.value)
        fail ("a save and restore changed the state");

    return 0;
}
