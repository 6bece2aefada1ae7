// libFuzzer target: any bytes as a VST3 component state, handed to the
// framework's VST3 wrapper as a host hands over a project's or a
// .vstpreset's state: IComponent::setState with a stream over the bytes. The
// wrapper splits its private-data trailer off the end (8 zero bytes, the
// private data, its size as a little-endian 64-bit number,
// "JUCEPrivateData") and reads the private data as a binary value tree
// before the rest reaches setStateInformation.
// The wrapper is compiled into the fuzzer as the VST3 target compiles it:
// the built module cannot be loaded into an instrumented, sanitised process.
//
// Besides the sanitizers' checks: each input starts from the same saved
// state; afterwards the saved state's blob passes the gate, and the state
// restores into a second instance that saves the very same bytes; and when
// the wrapper or the gate refuses what it was given, the blob is unchanged.
//
// The mutator knows the trailer: besides libFuzzer's own mutations it
// sometimes gives the input one (the last bytes become private data),
// rewrites the size in it (to values that fit, just do not, or are huge) or
// repeats a stretch of the private data many times over.

#include "FuzzSupport.h"

#include "processor/StateBlobGate.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
extern "C" bool ModuleEntry (void*);
extern "C" bool ModuleExit();

namespace
{
using namespace Steinberg;
using FuzzSupport::fail;

constexpr std::string_view trailerMark = "JUCEPrivateData";

// The most private data the wrapper reads; it writes a few bytes.
constexpr std::uint64_t largestPrivateData = 65536;

/** The host as the plug-in sees it: a name, and no objects to lend. */
struct Host final : Vst::IHostApplication
{
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        name[0] = 0;
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kResultFalse;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid))
        {
            *object = this;
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

/** A host's stream over the bytes of a state, one that tells its size:
    the wrapper reads such a stream in one go, any other (the SDK's memory
    stream, which the saved states go through) block by block. */
class SizedStream final : public IBStream
    , public ISizeableStream
{
public:
    explicit SizedStream (std::string_view state)
        : bytes (state.begin(), state.end())
    {
    }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = std::clamp<int64> (static_cast<int64> (bytes.size()) - position, 0, std::max (numBytes, 0));
        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, static_cast<size_t> (count));

        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32> (count);

        return kResultOk;
    }

    tresult PLUGIN_API write (void*, int32, int32*) override { return kResultFalse; }

    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        auto base = mode == kIBSeekCur ? position : 0;

        if (mode == kIBSeekEnd)
            base = static_cast<int64> (bytes.size());

        if (base + offset < 0 || base + offset > static_cast<int64> (bytes.size()))
            return kResultFalse;

        position = base + offset;

        if (result != nullptr)
            *result = position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* result) override
    {
        *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = static_cast<int64> (bytes.size());
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IBStream::iid))
            *object = static_cast<IBStream*> (this);
        else if (FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
            *object = static_cast<ISizeableStream*> (this);
        else
            *object = nullptr;

        return *object != nullptr ? kResultOk : kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    // A heap copy of exactly its size, so the sanitizers see any read past its end.
    std::vector<char> bytes;
    int64 position = 0;
};

Host host;
IPluginFactory* factory = nullptr;
Vst::IComponent* fuzzed = nullptr;
Vst::IComponent* second = nullptr;
std::string baseline;

Vst::IComponent* createComponent()
{
    PClassInfo info;

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        if (factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        void* object = nullptr;

        if (factory->createInstance (info.cid, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
            fail ("the factory made no component");

        auto* component = static_cast<Vst::IComponent*> (object);

        if (component->initialize (&host) != kResultOk)
            fail ("the component did not initialise");

        return component;
    }

    fail ("the factory has no audio effect");
}

void release (Vst::IComponent*& component)
{
    component->terminate();
    component->release();
    component = nullptr;
}

std::string stateOf (Vst::IComponent& component)
{
    MemoryStream stream;

    if (component.getState (&stream) != kResultOk)
        fail ("the component gave no state");

    return std::string (stream.getData(), static_cast<size_t> (stream.getSize()));
}

void restore (Vst::IComponent& component, std::string_view state)
{
    SizedStream stream (state);
    component.setState (&stream);
}

void restoreSaved (Vst::IComponent& component, const std::string& state)
{
    MemoryStream stream;
    stream.write (const_cast<char*> (state.data()), static_cast<int32> (state.size()), nullptr);
    component.setState (&stream);
}

std::uint64_t trailerSizeField (std::string_view state)
{
    std::uint64_t size = 0;

    for (size_t i = 0; i < 8; ++i)
        size |= static_cast<std::uint64_t> (static_cast<std::uint8_t> (state[state.size() - trailerMark.size() - 8 + i])) << (8 * i);

    return size;
}

/** The bytes the wrapper hands to setStateInformation: all of them without
    a trailer, those before it with one, nothing when the trailer's size does
    not fit the state or is more than the wrapper reads (it refuses such a
    state). */
std::optional<std::string_view> pluginBlob (std::string_view state)
{
    if (state.size() < trailerMark.size() + 8 || state.substr (state.size() - trailerMark.size()) != trailerMark)
        return state;

    if (state.size() < trailerMark.size() + 16)
        return std::nullopt;

    const auto room = state.size() - trailerMark.size() - 16;
    const auto privateSize = trailerSizeField (state);

    if (privateSize > room || privateSize > largestPrivateData)
        return std::nullopt;

    return state.substr (0, room - static_cast<size_t> (privateSize));
}

bool gateTakes (std::string_view blob, juce::String* problem = nullptr)
{
    return StateBlobGate::parse (blob.data(), static_cast<int> (blob.size()), problem) != nullptr;
}

void writeSizeField (std::uint8_t* data, size_t size, std::uint64_t value)
{
    for (size_t i = 0; i < 8; ++i)
        data[size - trailerMark.size() - 8 + i] = static_cast<std::uint8_t> (value >> (8 * i));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // As a host loads the module; the wrapper starts the framework itself.
    ModuleEntry (nullptr);
    factory = GetPluginFactory();
    fuzzed = createComponent();
    second = createComponent();
    baseline = stateOf (*fuzzed);

    // The instances go before the framework's own statics (which the first
    // of them created), as when a host unloads the module.
    std::atexit ([]
                 {
                     release (second);
                     release (fuzzed);
                     factory->release();
                     ModuleExit(); });
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator (std::uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random (seed);
    size = LLVMFuzzerMutate (data, size, maxSize);
    const std::string_view state (reinterpret_cast<const char*> (data), size);
    const auto hasTrailer = size >= trailerMark.size() + 8 && state.substr (size - trailerMark.size()) == trailerMark;

    switch (random() % 5)
    {
        case 0:
            // A trailer whose private data is the input's last bytes.
            if (! hasTrailer && size + 8 + trailerMark.size() <= maxSize)
            {
                std::memcpy (data + size + 8, trailerMark.data(), trailerMark.size());
                size += 8 + trailerMark.size();
                writeSizeField (data, size, size > trailerMark.size() + 16 ? random() % (size - trailerMark.size() - 16) : 0);
            }
            break;

        case 1:
            if (hasTrailer && size >= trailerMark.size() + 16)
            {
                const auto room = static_cast<std::uint64_t> (size - trailerMark.size() - 16);
                const std::uint64_t sizes[] { random() % (room + 1), room, room + 1 + random() % 16, std::uint64_t (1) << (32 + random() % 32), ~std::uint64_t (0) - random() % 64 };
                writeSizeField (data, size, sizes[random() % std::size (sizes)]);
            }
            break;

        case 2:
            // A stretch of the private data repeated many times over (deep
            // nesting, long lists), the size following it.
            if (hasTrailer && size >= trailerMark.size() + 16 && trailerSizeField (state) > 0
                && trailerSizeField (state) <= size - trailerMark.size() - 16)
            {
                const auto end = size - trailerMark.size() - 8;
                const auto privateSize = static_cast<size_t> (trailerSizeField (state));
                const auto start = end - privateSize + random() % privateSize;
                const auto length = 1 + random() % std::min<size_t> (16, end - start);
                const auto copies = std::min<size_t> ((maxSize - size) / length, 1 + random() % 4096);
                std::memmove (data + start + length * (copies + 1), data + start + length, size - start - length);

                for (size_t copy = 1; copy <= copies; ++copy)
                    std::memcpy (data + start + length * copy, data + start, length);

                size += length * copies;
                writeSizeField (data, size, privateSize + length * copies);
            }
            break;

        default:
            break;
    }

    return size;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);

    restoreSaved (*fuzzed, baseline);
    restore (*fuzzed, input);

    const auto saved = stateOf (*fuzzed);
    const auto savedBlob = pluginBlob (saved);
    juce::String problem;

    if (! savedBlob.has_value())
        fail ("the saved state has a trailer that does not fit");

    if (! gateTakes (*savedBlob, &problem))
        fail ("the gate refuses the saved state's blob:", problem);

    if (const auto blob = pluginBlob (input); (! blob.has_value() || ! gateTakes (*blob)) && *savedBlob != *pluginBlob (baseline))
        fail ("a state the wrapper or the gate refuses changed the blob");

    restoreSaved (*second, saved);

    if (stateOf (*second) != saved)
        fail ("a save and restore changed the state");

    return 0;
}
