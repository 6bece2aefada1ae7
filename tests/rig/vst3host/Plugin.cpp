/*
 * Loads a VST3 bundle on Linux and plays the host's part towards the first audio effect in it.
 * Module opens the shared library and gets its factory; Plugin uses that to make the component and
 * its controller, connects the two and answers questions about buses, parameters and state. Audio
 * needs activate first, which fixes the layout, rate and largest block, and then process for each
 * block. Parameter changes go to the processor with a block, and those it reports back are passed
 * on to the controller. Teardown runs backwards, with the library closed last.
 */
#include "Plugin.h"

#include <base/source/fstring.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

using namespace Steinberg;

namespace zelbrin::vst3
{

namespace
{
    std::string toUtf8 (const Vst::TChar* text)
    {
        String converted (text);
        converted.toMultiByte (kCP_Utf8);
        return converted.text8();
    }

    // Throws for more than two channels, so callers that pass such a count get an exception and
    // not a refused layout.
    Vst::SpeakerArrangement arrangementFor (int channels)
    {
        if (channels == 1)
            return Vst::SpeakerArr::kMono;

        if (channels == 2)
            return Vst::SpeakerArr::kStereo;

        throw std::runtime_error ("only mono and stereo audio can be played, not " + std::to_string (channels) + " channels");
    }

    // The new object arrives with one reference already counted for the caller. owned() takes that
    // one over without adding another, so the object goes away with the last IPtr.
    template <typename Interface>
    IPtr<Interface> create (IPluginFactory& factory, const TUID classId, const char* what)
    {
        Interface* object = nullptr;

        if (factory.createInstance (classId, Interface::iid, reinterpret_cast<void**> (&object)) != kResultOk || object == nullptr)
            throw std::runtime_error (std::string ("the plug-in's factory could not make its ") + what);

        return owned (object);
    }
} // namespace

//==============================================================================
Module::Module (const std::string& bundle)
{
    auto bundlePath = std::filesystem::path (bundle).lexically_normal();

    // A path with a trailing slash has an empty last part, and the stem used below would then be
    // empty too. Dropping it makes "x/Foo.vst3/" the same as "x/Foo.vst3".
    if (! bundlePath.has_filename())
        bundlePath = bundlePath.parent_path();

    utsname system {};
    uname (&system);
    // The folder is named after the machine: on x86_64, Foo.vst3 gives
    // Foo.vst3/Contents/x86_64-linux/Foo.so.
    const auto binary = bundlePath / "Contents" / (std::string (system.machine) + "-linux") / bundlePath.stem().concat (".so");

    if (! std::filesystem::is_regular_file (binary))
        throw std::runtime_error ("no VST3 plug-in at " + binary.string());

    // RTLD_NOW makes unresolved symbols fail here, with a message, and not in the middle of a
    // block. RTLD_LOCAL keeps the plug-in's symbols from being used by libraries loaded later.
    library = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        throw std::runtime_error ("cannot load " + binary.string() + ": " + dlerror());

    try
    {
        // A module without an entry point needs no set-up; one that refuses it is unusable.
        if (auto* entry = reinterpret_cast<bool PLUGIN_API (*) (void*)> (dlsym (library, "ModuleEntry")))
        {
            if (! entry (library))
                throw std::runtime_error (binary.string() + " refused to start (ModuleEntry failed)");

            entered = true;
        }

        // The caller owns the reference the factory comes with.
        if (auto* getFactory = reinterpret_cast<IPluginFactory * PLUGIN_API (*)()> (dlsym (library, "GetPluginFactory")))
            pluginFactory = owned (getFactory());

        if (pluginFactory == nullptr)
            throw std::runtime_error (binary.string() + " has no plug-in factory");
    }
    catch (...)
    {
        // A destructor does not run for an object whose constructor threw, so the library has to
        // be closed by hand before the error is passed on.
        unload();
        throw;
    }
}

Module::~Module()
{
    unload();
}

// The order matters: the factory's code lives in the library, so it is released before ModuleExit
// and before the library is closed. ModuleExit is called only if ModuleEntry was found and
// succeeded.
void Module::unload()
{
    pluginFactory = nullptr;

    if (entered)
        if (auto* exit = reinterpret_cast<bool PLUGIN_API (*)()> (dlsym (library, "ModuleExit")))
            exit();

    dlclose (library);
}

//==============================================================================
tresult PLUGIN_API Plugin::HostApplication::getName (Vst::String128 hostName)
{
    // String128 holds 128 characters; copying at most 127 leaves room for the terminator.
    String ("zelbrin-vst3host").copyTo16 (hostName, 0, 127);
    return kResultOk;
}

tresult PLUGIN_API Plugin::ComponentHandler::queryInterface (const TUID queryIid, void** object)
{
    QUERY_INTERFACE (queryIid, object, FUnknown::iid, Vst::IComponentHandler)
    QUERY_INTERFACE (queryIid, object, Vst::IComponentHandler::iid, Vst::IComponentHandler)
    *object = nullptr;
    return kNoInterface;
}

//==============================================================================
Plugin::Plugin (const std::string& bundle)
    : module (bundle)
{
    auto& factory = module.factory();

    if (PFactoryInfo factoryInfo; factory.getFactoryInfo (&factoryInfo) == kResultOk)
        vendor = factoryInfo.vendor;

    PClassInfo info;
    int32 index = 0;

    // Stops at the first class of the audio effect category and leaves its details in info and its
    // position in index, both used below. Classes that cannot be described are passed over.
    while (index < factory.countClasses()
           && ! (factory.getClassInfo (index, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0))
        ++index;

    if (index == factory.countClasses())
        throw std::runtime_error ("no audio effect in " + bundle);

    // Kept for later as well: saving and loading presets use this ID to tell whose state a file
    // holds.
    std::memcpy (classId, info.cid, sizeof (TUID));
    name = info.name;

    // The second factory interface is optional. Its vendor replaces the factory's only when it is
    // not empty; version and sub-categories come from here alone.
    if (FUnknownPtr<IPluginFactory2> factory2 (&factory); factory2 != nullptr)
    {
        if (PClassInfo2 info2; factory2->getClassInfo2 (index, &info2) == kResultOk)
        {
            vendor = *info2.vendor != 0 ? info2.vendor : vendor;
            version = info2.version;
            subCategories = info2.subCategories;
        }
    }

    component = create<Vst::IComponent> (factory, classId, "component");

    if (component->initialize (static_cast<Vst::IHostApplication*> (&host)) != kResultOk)
        throw std::runtime_error ("the plug-in's component did not initialise");

    // One object may be both; otherwise the component names its controller.
    if (FUnknownPtr<Vst::IEditController> same (component); same != nullptr)
    {
        // Marks that component and controller are one object, which must be initialised and
        // terminated once and has no second half to be connected to.
        singleComponent = true;
        controller = same;
    }
    else
    {
        // A separate controller is made from the same factory under the class ID the component
        // gives, and needs an initialise call of its own.
        TUID controllerId {};

        if (component->getControllerClassId (controllerId) != kResultOk)
            throw std::runtime_error ("the plug-in names no controller");

        controller = create<Vst::IEditController> (factory, controllerId, "controller");

        if (controller->initialize (static_cast<Vst::IHostApplication*> (&host)) != kResultOk)
            throw std::runtime_error ("the plug-in's controller did not initialise");
    }

    processor = FUnknownPtr<Vst::IAudioProcessor> (component);

    if (processor == nullptr)
        throw std::runtime_error ("the plug-in's component processes no audio");

    // The handler is in place before the two halves are connected and before the controller gets
    // its state, so it is there if the controller reports a change during either.
    controller->setComponentHandler (&handler);
    connect (true);

    // The controller starts from the component's state, as after a project is opened.
    MemoryStream state;

    if (component->getState (&state) == kResultOk)
    {
        // Writing left the stream's position at the end, so without going back to the start the
        // controller would read nothing. A component that gives no state skips this step.
        state.seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&state);
    }
}

// Undoes the constructor in reverse: processing stops, the halves are disconnected, and only then
// are they terminated. The pointers are cleared here so that the plug-in's objects are released
// while its library is still loaded.
Plugin::~Plugin()
{
    deactivate();
    connect (false);
    controller->setComponentHandler (nullptr);

    // A single object is terminated once, through the component below.
    if (! singleComponent)
        controller->terminate();

    component->terminate();
    processor = nullptr;
    controller = nullptr;
    component = nullptr;
}

// Links or unlinks the component and its controller so they can exchange messages. Does nothing
// for a single object, or when either half lacks a connection point, which VST3 leaves optional.
void Plugin::connect (bool shouldConnect)
{
    if (singleComponent)
        return;

    FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);

    if (componentPoint == nullptr || controllerPoint == nullptr)
        return;

    if (shouldConnect)
    {
        // Each side has to be told of the other, as a connection carries messages one way.
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }
    else
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }
}

//==============================================================================
std::vector<Bus> Plugin::buses (Vst::MediaType type, Vst::BusDirection direction) const
{
    std::vector<Bus> result;

    // A bus that cannot be described is left out, so a position in the result is the bus index
    // only when all of them answered.
    for (int32 i = 0; i < component->getBusCount (type, direction); ++i)
        if (Vst::BusInfo info {}; component->getBusInfo (type, direction, i, info) == kResultOk)
            result.push_back ({ toUtf8 (info.name), info.channelCount, info.busType == Vst::kMain });

    return result;
}

std::vector<Parameter> Plugin::parameters() const
{
    std::vector<Parameter> result;

    // As with the buses, parameters that cannot be described are skipped, so callers should go by
    // the ID and not by the position.
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
        if (Vst::ParameterInfo info {}; controller->getParameterInfo (i, info) == kResultOk)
            result.push_back ({ info.id, toUtf8 (info.title), toUtf8 (info.units), info.defaultNormalizedValue, info.stepCount, info.flags });

    return result;
}

// Matches the title without regard to case, or the ID in decimal. The first match in the
// controller's order wins, so a parameter titled "12" that comes before the one with ID 12 is the
// one found.
std::optional<Parameter> Plugin::findParameter (const std::string& nameOrId) const
{
    const auto lower = [] (std::string text)
    {
        std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c)
                        { return static_cast<char> (std::tolower (c)); });
        return text;
    };

    // The ID is compared as text, so "007" does not find the parameter with ID 7.
    const auto isNumber = ! nameOrId.empty() && std::all_of (nameOrId.begin(), nameOrId.end(), [] (unsigned char c)
                                                             { return std::isdigit (c) != 0; });

    for (const auto& parameter : parameters())
        if (lower (parameter.title) == lower (nameOrId) || (isNumber && std::to_string (parameter.id) == nameOrId))
            return parameter;

    return std::nullopt;
}

// One entry for each audio bus in the direction, in bus order. Entries start at 0, which remains
// if the plug-in does not fill one in.
std::vector<Vst::SpeakerArrangement> Plugin::arrangements (Vst::BusDirection direction) const
{
    std::vector<Vst::SpeakerArrangement> result (static_cast<size_t> (component->getBusCount (Vst::kAudio, direction)));

    for (size_t i = 0; i < result.size(); ++i)
        processor->getBusArrangement (direction, static_cast<int32> (i), result[i]);

    return result;
}

// True only if the plug-in accepted the request and afterwards reports the very same arrangements
// for all its audio buses.
bool Plugin::arrange (std::vector<Vst::SpeakerArrangement> inputs, std::vector<Vst::SpeakerArrangement> outputs)
{
    // Some plug-ins fail on a null array even with no buses.
    Vst::SpeakerArrangement none = 0;
    const auto answer = processor->setBusArrangements (inputs.empty() ? &none : inputs.data(), static_cast<int32> (inputs.size()), outputs.empty() ? &none : outputs.data(), static_cast<int32> (outputs.size()));

    // A plug-in may answer yes and still adapt the request: what counts is what it then holds.
    return answer == kResultTrue && arrangements (Vst::kInput) == inputs && arrangements (Vst::kOutput) == outputs;
}

// Changes bus 0 of each direction and asks for the others as they are. A direction without buses
// is left alone, so an instrument with no audio input can still succeed whatever input count is
// given.
bool Plugin::arrangeMainBuses (int inputChannels, int outputChannels)
{
    auto inputs = arrangements (Vst::kInput), outputs = arrangements (Vst::kOutput);

    if (! inputs.empty())
        inputs[0] = arrangementFor (inputChannels);

    if (! outputs.empty())
        outputs[0] = arrangementFor (outputChannels);

    return arrange (inputs, outputs);
}

// Tries a layout and then puts the earlier one back, whatever the answer. VST3 allows arrangements
// to change only while the component is inactive, so this belongs before activate.
bool Plugin::acceptsLayout (int inputChannels, int outputChannels)
{
    const auto inputsBefore = arrangements (Vst::kInput), outputsBefore = arrangements (Vst::kOutput);
    const auto accepted = arrangeMainBuses (inputChannels, outputChannels);
    arrange (inputsBefore, outputsBefore);
    return accepted;
}

// Asks for the first event bus only. Nothing is returned when the controller has no MIDI mapping
// or assigns no parameter to this controller number.
std::optional<Vst::ParamID> Plugin::midiMapping (int channel, Vst::CtrlNumber controllerNumber) const
{
    FUnknownPtr<Vst::IMidiMapping> mapping (controller);
    Vst::ParamID id = 0;

    if (mapping != nullptr && mapping->getMidiControllerAssignment (0, static_cast<int16> (channel), controllerNumber, id) == kResultOk)
        return id;

    return std::nullopt;
}

//==============================================================================
double Plugin::value (Vst::ParamID id) const
{
    return controller->getParamNormalized (id);
}

// Text for a given normalised value, which need not be the current one; empty if the controller
// cannot format it.
std::string Plugin::valueText (Vst::ParamID id, double normalised) const
{
    Vst::String128 text {};
    return controller->getParamStringByValue (id, normalised, text) == kResultOk ? toUtf8 (text) : std::string();
}

std::optional<double> Plugin::valueFromText (Vst::ParamID id, const std::string& text) const
{
    Vst::String128 wide {};
    // The text is widened to UTF-16 and cut to 127 characters, as the array's last place is for
    // the terminator.
    String (text.c_str(), kCP_Utf8).copyTo16 (wide, 0, 127);
    Vst::ParamValue normalised = 0.0;

    if (controller->getParamValueByString (id, wide, normalised) != kResultOk)
        return std::nullopt;

    return normalised;
}

// Reaches the controller alone. For the sound to change, the processor has to get the same value
// through the changes passed to process.
void Plugin::setControllerValue (Vst::ParamID id, double normalised)
{
    controller->setParamNormalized (id, normalised);
}

//==============================================================================
void Plugin::saveState (const std::string& path)
{
    // The preset is put together in memory first, so a plug-in that gives no state fails before
    // any file is touched.
    MemoryStream stream;

    if (! Vst::PresetFile::savePreset (&stream, FUID::fromTUID (classId), component, controller))
        throw std::runtime_error ("the plug-in gave no state");

    // Written beside the target and renamed, so a failed save leaves no half file.
    const auto partial = path + ".partial";

    {
        std::ofstream file (partial, std::ios::binary | std::ios::trunc);
        file.write (stream.getData(), static_cast<std::streamsize> (stream.getSize()));
        // Closed before the check because buffered data may be written only now; a full disk could
        // otherwise go unnoticed.
        file.close();

        if (! file)
        {
            std::filesystem::remove (partial);
            throw std::runtime_error ("cannot write the state to " + path);
        }
    }

    // On one file system the rename replaces an existing file in a single step, so a reader finds
    // either the old state or the complete new one.
    std::filesystem::rename (partial, path);
}

void Plugin::loadState (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);

    if (! file)
        throw std::runtime_error ("cannot read the state file " + path);

    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // The stream reads straight from this vector and does not copy it, so bytes has to stay alive
    // and unchanged until the preset is loaded.
    MemoryStream stream (bytes.data(), static_cast<TSize> (bytes.size()));

    // The preset carries the class ID of the plug-in it was saved from, and one with a different
    // ID is refused.
    if (! Vst::PresetFile::loadPreset (&stream, FUID::fromTUID (classId), component, controller))
        throw std::runtime_error (path + " is not a VST3 preset of " + name + " (or is damaged)");
}

//==============================================================================
void Plugin::activate (double sampleRate, int maxBlockSize, int numChannels)
{
    deactivate();

    if (! arrangeMainBuses (numChannels, numChannels))
        throw std::runtime_error ("the plug-in does not take " + std::to_string (numChannels) + "-channel audio in and out");

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };

    if (processor->setupProcessing (setup) != kResultOk)
        throw std::runtime_error ("the plug-in refused " + std::to_string (sampleRate) + " Hz with blocks of up to " + std::to_string (maxBlockSize));

    // The main buses carry the audio; the first event input the MIDI.
    for (auto direction : { Vst::kInput, Vst::kOutput })
        for (int32 i = 0; i < component->getBusCount (Vst::kAudio, direction); ++i)
            component->activateBus (Vst::kAudio, direction, i, i == 0);

    if (component->getBusCount (Vst::kEvent, Vst::kInput) > 0)
        component->activateBus (Vst::kEvent, Vst::kInput, 0, true);

    channels = numChannels;
    // Needs the arrangements settled above, from which the buffer widths are taken, and comes
    // before activation so that no memory has to be made once blocks run.
    setUpBuffers (maxBlockSize);
    // Any parameter may report back, a few points a block.
    outputChanges.prepare (controller->getParameterCount(), 16);

    // Starting from a zeroed context puts the transport back to sample 0 on each activation.
    context = {};
    context.state = Vst::ProcessContext::kPlaying;
    context.sampleRate = sampleRate;

    if (component->setActive (true) != kResultOk)
        throw std::runtime_error ("the plug-in did not activate");

    // Optional for a plug-in, so any answer will do.
    processor->setProcessing (true);
    // Set last, so that after a failure above deactivate has nothing to undo.
    active = true;
}

// Does nothing unless active, which lets activate and the destructor call it freely. Processing is
// switched off before the component, the reverse of switching on.
void Plugin::deactivate()
{
    if (! active)
        return;

    processor->setProcessing (false);
    component->setActive (false);
    active = false;
}

void Plugin::setUpBuffers (int maxBlockSize)
{
    // Every bus gets buffers of its arrangement's width; those of the buses
    // left inactive stay silent.
    auxiliaryBuffers.clear();

    for (auto direction : { Vst::kInput, Vst::kOutput })
    {
        auto& buses = direction == Vst::kInput ? inputBuses : outputBuses;
        auto& pointers = direction == Vst::kInput ? inputPointers : outputPointers;
        const auto count = static_cast<size_t> (component->getBusCount (Vst::kAudio, direction));
        // All bus entries are made before any is filled, as the pointers stored in them and in
        // data would be left dangling if these vectors grew later.
        buses.assign (count, {});
        pointers.assign (count, {});

        for (size_t bus = 0; bus < count; ++bus)
        {
            Vst::SpeakerArrangement arrangement = 0;
            processor->getBusArrangement (direction, static_cast<int32> (bus), arrangement);
            // The width comes from what the plug-in now holds: a stereo main bus with a mono side
            // bus makes three buffers in that direction.
            const auto width = Vst::SpeakerArr::getChannelCount (arrangement);

            for (int32 c = 0; c < width; ++c)
            {
                auxiliaryBuffers.emplace_back (static_cast<size_t> (maxBlockSize), 0.0f);
                // For bus 0 this is a placeholder in the channel list, since process puts the
                // caller's channels in its place.
                pointers[bus].push_back (auxiliaryBuffers.back().data());
            }

            buses[bus].numChannels = width;
            // Taken after the list is complete, because adding a channel could move it.
            buses[bus].channelBuffers32 = pointers[bus].data();
        }
    }

    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numInputs = static_cast<int32> (inputBuses.size());
    data.numOutputs = static_cast<int32> (outputBuses.size());
    data.inputs = inputBuses.empty() ? nullptr : inputBuses.data();
    data.outputs = outputBuses.empty() ? nullptr : outputBuses.data();
    data.outputParameterChanges = &outputChanges;
    data.processContext = &context;
}

// Needs an active plug-in, at least as many channel pointers as activate was given, and no more
// samples than its largest block, for which the buffers of the other buses were sized.
void Plugin::process (const float* const* inputs, float* const* outputs, int numSamples, ParameterChanges& changes)
{
    // The main buses play the caller's channels.
    for (int c = 0; c < channels; ++c)
    {
        // VST3 uses one buffer type for inputs and outputs, with pointers to non-const samples, so
        // const has to be cast away. Only the list's contents change; the bus keeps pointing to
        // the same list.
        if (! inputPointers.empty())
            inputPointers[0][static_cast<size_t> (c)] = const_cast<float*> (inputs[c]);

        if (! outputPointers.empty())
            outputPointers[0][static_cast<size_t> (c)] = outputs[c];
    }

    data.numSamples = numSamples;
    data.inputParameterChanges = &changes;
    // Drops what the plug-in reported for the previous block, which would otherwise reach the
    // controller again.
    outputChanges.clear();

    if (processor->process (data) != kResultOk)
        throw std::runtime_error ("the plug-in failed to process a block");

    // Moved on only after a block has succeeded, so the plug-in sees the position of the block's
    // first sample: 0, then 512, then 1024 for blocks of 512.
    context.projectTimeSamples += numSamples;
    context.continousTimeSamples += numSamples;

    // What the plug-in changed itself reaches its controller: the last value of the block.
    for (int32 i = 0; i < outputChanges.getParameterCount(); ++i)
    {
        auto* queue = outputChanges.getParameterData (i);
        int32 offset = 0;
        Vst::ParamValue value = 0.0;

        // Points are sorted by offset, so the one with the highest index is the latest. With
        // values at offsets 0, 100 and 400, the controller is given the one at 400.
        if (queue->getPointCount() > 0 && queue->getPoint (queue->getPointCount() - 1, offset, value) == kResultOk)
            controller->setParamNormalized (queue->getParameterId(), value);
    }
}

} // namespace zelbrin::vst3
