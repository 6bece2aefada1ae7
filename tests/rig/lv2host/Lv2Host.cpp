#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace zelbrin::lv2
{

//==============================================================================
UridTable::UridTable()
{
    mapFeature.handle = this;
    mapFeature.map = [] (LV2_URID_Map_Handle handle, const char* uri)
    { return static_cast<UridTable*> (handle)->map (uri); };

    unmapFeature.handle = this;
    unmapFeature.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    { return static_cast<UridTable*> (handle)->unmap (urid); };
}

LV2_URID UridTable::map (const char* uri)
{
    const auto [position, inserted] = ids.try_emplace (uri, static_cast<LV2_URID> (uris.size() + 1));

    if (inserted)
        uris.emplace_back (uri);

    return position->second;
}

const char* UridTable::unmap (LV2_URID urid) const
{
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

//==============================================================================
namespace
{
    std::string directoryUri (LilvWorld* world, std::string path)
    {
        if (path.empty() || path.back() != '/')
            path += '/';

        auto* node = lilv_new_file_uri (world, nullptr, path.c_str());
        std::string uri = lilv_node_as_uri (node);
        lilv_node_free (node);
        return uri;
    }

    float floatOf (const LilvNode* node, float fallback)
    {
        return node != nullptr && lilv_node_is_float (node) ? lilv_node_as_float (node)
               : node != nullptr && lilv_node_is_int (node) ? static_cast<float> (lilv_node_as_int (node))
                                                            : fallback;
    }

    /** A node for one URI, freed with the scope. */
    struct UriNode
    {
        UriNode (LilvWorld* world, const char* uri)
            : node (lilv_new_uri (world, uri))
        {
        }
        ~UriNode() { lilv_node_free (node); }
        UriNode (const UriNode&) = delete;
        UriNode& operator= (const UriNode&) = delete;
        operator const LilvNode*() const { return node; }
        LilvNode* node;
    };
} // namespace

Host::Host (const std::vector<std::string>& extraBundles)
{
    world = lilv_world_new();

    // lilv keeps the first copy of a plug-in it finds and ignores the others,
    // so the bundles asked for are loaded before those on the LV2 path.
    for (const auto& bundle : extraBundles)
    {
        auto* node = lilv_new_uri (world, directoryUri (world, bundle).c_str());
        lilv_world_load_bundle (world, node);
        bundleNodes.push_back (node);
    }

    LILV_FOREACH (plugins, i, lilv_world_get_all_plugins (world))
    {
        const auto* plugin = lilv_plugins_get (lilv_world_get_all_plugins (world), i);
        requestedBundles[lilv_node_as_uri (lilv_plugin_get_uri (plugin))] = lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin));
    }

    lilv_world_load_all (world);
}

Host::~Host()
{
    for (auto* node : bundleNodes)
        lilv_node_free (node);

    lilv_world_free (world);
}

const LilvPlugin* Host::findPlugin (const std::string& uri) const
{
    UriNode node { world, uri.c_str() };
    return lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
}

std::string Host::requestedBundleOf (const std::string& uri) const
{
    const auto found = requestedBundles.find (uri);
    return found != requestedBundles.end() ? found->second : std::string();
}

std::vector<Parameter> Host::parametersOf (const LilvPlugin* plugin) const
{
    UriNode writable { world, LV2_PATCH__writable };
    UriNode label { world, LILV_NS_RDFS "label" };
    UriNode minimum { world, LV2_CORE__minimum };
    UriNode maximum { world, LV2_CORE__maximum };
    UriNode defaultValue { world, LV2_CORE__default };

    std::vector<Parameter> result;
    auto* nodes = lilv_plugin_get_value (plugin, writable);

    LILV_FOREACH (nodes, i, nodes)
    {
        const auto* subject = lilv_nodes_get (nodes, i);
        Parameter parameter;
        parameter.uri = lilv_node_as_uri (subject);

        const auto get = [&] (const LilvNode* predicate)
        { return lilv_world_get (world, subject, predicate, nullptr); };

        if (auto* node = get (label))
        {
            parameter.label = lilv_node_as_string (node);
            lilv_node_free (node);
        }

        for (auto [predicate, field] : { std::pair { (const LilvNode*) minimum, &parameter.minimum },
                                         std::pair { (const LilvNode*) maximum, &parameter.maximum },
                                         std::pair { (const LilvNode*) defaultValue, &parameter.defaultValue } })
        {
            auto* node = get (predicate);
            *field = floatOf (node, *field);
            lilv_node_free (node);
        }

        result.push_back (parameter);
    }

    lilv_nodes_free (nodes);
    return result;
}

const Parameter* findParameter (const std::vector<Parameter>& parameters, const std::string& name)
{
    for (const auto& parameter : parameters)
    {
        const auto cut = parameter.uri.find_last_of (":#/");
        const auto shortName = cut == std::string::npos ? parameter.uri : parameter.uri.substr (cut + 1);

        if (parameter.uri == name || shortName == name)
            return &parameter;
    }

    return nullptr;
}

//==============================================================================
Instance::Instance (Host& hostToUse, const LilvPlugin* pluginToUse, double sampleRate, int maxBlockSize)
    : plugin (pluginToUse)
    , host (hostToUse)
    , maxBlock (maxBlockSize)
    , sampleRateOption (static_cast<float> (sampleRate))
{
    auto& urids = host.urids;
    const auto intType = urids.map (LV2_ATOM__Int);

    // Hosts that run a plug-in in blocks of varying length promise only the
    // bounds; the plug-in sizes itself by the largest.
    blockLengthOptions[0] = 1;
    blockLengthOptions[1] = maxBlockSize;
    blockLengthOptions[2] = maxBlockSize;

    options = {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (std::int32_t), intType, &blockLengthOptions[0] },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), intType, &blockLengthOptions[1] },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (std::int32_t), intType, &blockLengthOptions[2] },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), urids.map (LV2_ATOM__Float), &sampleRateOption },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    mapFeature = { LV2_URID__map, &urids.mapFeature };
    unmapFeature = { LV2_URID__unmap, &urids.unmapFeature };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());

    if (instance == nullptr)
        throw std::runtime_error ("the plug-in could not be instantiated");

    auto* world = host.world;
    UriNode audioClass { world, LV2_CORE__AudioPort };
    UriNode controlClass { world, LV2_CORE__ControlPort };
    UriNode atomClass { world, LV2_ATOM__AtomPort };
    UriNode inputClass { world, LV2_CORE__InputPort };

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> minimums (numPorts), maximums (numPorts), defaults (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, minimums.data(), maximums.data(), defaults.data());

    controlOutputs.assign (numPorts, 0.0f);
    atomInput.assign (atomCapacity / sizeof (std::uint64_t), 0);

    for (std::uint32_t index = 0; index < numPorts; ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);
        const auto isInput = lilv_port_is_a (plugin, port, inputClass);

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            (isInput ? audioInputs : audioOutputs).push_back (index);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            if (isInput)
            {
                const auto value = ! std::isnan (defaults[index])   ? defaults[index]
                                   : ! std::isnan (minimums[index]) ? minimums[index]
                                                                    : 0.0f;
                controls.push_back ({ index, lilv_node_as_string (lilv_port_get_symbol (plugin, port)), value });
            }
            else
            {
                lilv_instance_connect_port (instance, index, &controlOutputs[index]);
            }
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            if (isInput && atomInputPort < 0)
            {
                atomInputPort = static_cast<int> (index);
                lilv_instance_connect_port (instance, index, atomInput.data());
            }
            else
            {
                atomOutputs.emplace_back (atomCapacity / sizeof (std::uint64_t), 0);
                atomOutputPorts.push_back (index);
                lilv_instance_connect_port (instance, index, atomOutputs.back().data());
            }
        }
        else
        {
            // Anything else (CV ports) gets a silent buffer of its own.
            silentBuffers.emplace_back (static_cast<size_t> (maxBlockSize), 0.0f);
            lilv_instance_connect_port (instance, index, silentBuffers.back().data());
        }
    }

    // Control storage is complete, so its addresses are final now.
    for (auto& control : controls)
        lilv_instance_connect_port (instance, control.index, &control.value);

    beginAtomSequence();
}

Instance::~Instance()
{
    if (active)
        deactivate();

    lilv_instance_free (instance);
}

bool Instance::setControl (const std::string& symbol, float value)
{
    for (auto& control : controls)
    {
        if (control.symbol == symbol)
        {
            control.value = value;
            return true;
        }
    }

    return false;
}

void Instance::beginAtomSequence()
{
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomInput.data());
    sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
    sequence->atom.type = host.urids.map (LV2_ATOM__Sequence);
    sequence->body.unit = 0;
    sequence->body.pad = 0;
}

void Instance::appendAtomEvent (std::uint32_t type, const void* body, std::uint32_t size)
{
    if (atomInputPort < 0)
        throw std::runtime_error ("the plug-in has no atom input for events");

    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomInput.data());
    const auto used = static_cast<std::uint32_t> (sizeof (LV2_Atom)) + sequence->atom.size;
    const auto needed = static_cast<std::uint32_t> (sizeof (LV2_Atom_Event)) + lv2_atom_pad_size (size);

    if (used + needed > atomCapacity)
        throw std::runtime_error ("too many events queued for one block");

    auto* event = reinterpret_cast<LV2_Atom_Event*> (reinterpret_cast<char*> (sequence) + used);
    event->time.frames = 0;
    event->body.type = type;
    event->body.size = size;
    std::memcpy (event + 1, body, size);
    sequence->atom.size += needed;
}

void Instance::queueParameter (const std::string& parameterUri, float value)
{
    // The object body of a patch:Set, built with the atom forge in a scratch buffer.
    auto& urids = host.urids;
    std::vector<std::uint8_t> buffer (1024);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.mapFeature);
    lv2_atom_forge_set_buffer (&forge, buffer.data(), buffer.size());

    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Set));
    lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
    lv2_atom_forge_urid (&forge, urids.map (parameterUri.c_str()));
    lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
    lv2_atom_forge_float (&forge, value);
    lv2_atom_forge_pop (&forge, &frame);

    const auto* atom = reinterpret_cast<const LV2_Atom*> (buffer.data());
    appendAtomEvent (atom->type, atom + 1, atom->size);
}

void Instance::queueMidi (const std::vector<std::uint8_t>& bytes)
{
    appendAtomEvent (host.urids.map (LV2_MIDI__MidiEvent), bytes.data(), static_cast<std::uint32_t> (bytes.size()));
}

void Instance::activate()
{
    if (! active)
        lilv_instance_activate (instance);

    active = true;
}

void Instance::deactivate()
{
    if (active)
        lilv_instance_deactivate (instance);

    active = false;
}

void Instance::resetAtomOutputs()
{
    // An output sequence is handed over as an empty chunk of the full capacity.
    for (auto& buffer : atomOutputs)
    {
        auto* atom = reinterpret_cast<LV2_Atom*> (buffer.data());
        atom->size = atomCapacity - sizeof (LV2_Atom);
        atom->type = host.urids.map (LV2_ATOM__Chunk);
    }
}

void Instance::run (const float* const* inputs, float* const* outputs, int numSamples)
{
    if (numSamples > maxBlock)
        throw std::runtime_error ("a block is longer than the plug-in was told to expect");

    for (size_t c = 0; c < audioInputs.size(); ++c)
        lilv_instance_connect_port (instance, audioInputs[c], const_cast<float*> (inputs[c]));

    for (size_t c = 0; c < audioOutputs.size(); ++c)
        lilv_instance_connect_port (instance, audioOutputs[c], outputs[c]);

    resetAtomOutputs();
    activate();
    lilv_instance_run (instance, static_cast<std::uint32_t> (numSamples));
    beginAtomSequence();
}

//==============================================================================
const void* Instance::portValue (const char* symbol, void* userData, std::uint32_t* size, std::uint32_t* type)
{
    auto* self = static_cast<Instance*> (userData);

    for (auto& control : self->controls)
    {
        if (control.symbol == symbol)
        {
            *size = sizeof (float);
            *type = self->host.urids.map (LV2_ATOM__Float);
            return &control.value;
        }
    }

    *size = 0;
    *type = 0;
    return nullptr;
}

void Instance::setPortValue (const char* symbol, void* userData, const void* value, std::uint32_t size, std::uint32_t type)
{
    auto* self = static_cast<Instance*> (userData);

    if (type == self->host.urids.map (LV2_ATOM__Float) && size == sizeof (float))
    {
        float number;
        std::memcpy (&number, value, sizeof (float));
        self->setControl (symbol, number);
    }
}

void Instance::saveState (const std::string& directory)
{
    auto* state = lilv_state_new_from_instance (plugin, instance, &host.urids.mapFeature, nullptr, nullptr, nullptr, nullptr, portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());

    if (state == nullptr)
        throw std::runtime_error ("the plug-in gave no state");

    const auto result = lilv_state_save (host.world, &host.urids.mapFeature, &host.urids.unmapFeature, state, nullptr, directory.c_str(), "state.ttl");
    lilv_state_free (state);

    if (result != 0)
        throw std::runtime_error ("could not save the state in " + directory);
}

bool Instance::restoreState (const std::string& path)
{
    auto* state = lilv_state_new_from_file (host.world, &host.urids.mapFeature, nullptr, path.c_str());

    if (state == nullptr)
        return false;

    lilv_state_restore (state, instance, setPortValue, this, 0, features.data());
    lilv_state_free (state);
    return true;
}

} // namespace zelbrin::lv2
