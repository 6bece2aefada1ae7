#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelbrin::lv2
{

/** The URID map and unmap features: one table for the whole host, so the
    URIDs in saved state mean the same in every instance. */
class UridTable
{
public:
    UridTable();

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

/** A plug-in parameter set by patch:Set messages (the kind of parameter a
    plug-in declares with patch:writable instead of a control port). */
struct Parameter
{
    std::string uri;
    std::string label;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
};

/** The lilv world, with the features every instance is given. */
class Host
{
public:
    /** Loads the given bundle directories, then every bundle on the LV2
        path. A plug-in in a given bundle is used in preference to copies of
        it elsewhere, unless one of them is a newer version (lilv then
        replaces it). */
    explicit Host (const std::vector<std::string>& extraBundles = {});
    ~Host();

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    const LilvPlugin* findPlugin (const std::string& uri) const;

    /** The bundle URI of the given bundle that holds this plug-in; empty when
        none of them does. */
    std::string requestedBundleOf (const std::string& uri) const;

    std::vector<Parameter> parametersOf (const LilvPlugin* plugin) const;

    LilvWorld* world = nullptr;
    UridTable urids;

private:
    std::vector<LilvNode*> bundleNodes;
    std::map<std::string, std::string> requestedBundles;
};

/** One running instance of a plug-in, with a buffer for every port. Audio
    ports are fed by channel; control inputs start at their defaults; the
    first atom input carries patch:Set messages and MIDI events queued
    before each run. */
class Instance
{
public:
    Instance (Host& host, const LilvPlugin* plugin, double sampleRate, int maxBlockSize);
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    int numAudioInputs() const { return static_cast<int> (audioInputs.size()); }
    int numAudioOutputs() const { return static_cast<int> (audioOutputs.size()); }
    bool hasAtomInput() const { return atomInputPort >= 0; }

    /** Sets a control input port by symbol; false when the plug-in has none by that name. */
    bool setControl (const std::string& symbol, float value);

    /** Queues a patch:Set of a parameter for the start of the next run. */
    void queueParameter (const std::string& parameterUri, float value);

    /** Queues a raw MIDI message for the start of the next run. */
    void queueMidi (const std::vector<std::uint8_t>& bytes);

    void activate();
    void deactivate();

    /** Runs one block of at most the prepared size, in place of nothing:
        inputs and outputs are separate arrays of numAudioInputs() and
        numAudioOutputs() channels. */
    void run (const float* const* inputs, float* const* outputs, int numSamples);

    /** Saves the plug-in's state through the LV2 state interface as a state
        directory (state.ttl and manifest.ttl), the form jalv loads with -l. */
    void saveState (const std::string& directory);

    /** Restores state from a state file (such as DIRECTORY/state.ttl);
        false if the file holds no state. */
    bool restoreState (const std::string& path);

    const LilvPlugin* plugin;

private:
    struct ControlPort
    {
        std::uint32_t index;
        std::string symbol;
        float value;
    };

    static const void* portValue (const char* symbol, void* userData, std::uint32_t* size, std::uint32_t* type);
    static void setPortValue (const char* symbol, void* userData, const void* value, std::uint32_t size, std::uint32_t type);

    void beginAtomSequence();
    void appendAtomEvent (std::uint32_t type, const void* body, std::uint32_t size);
    void resetAtomOutputs();

    Host& host;
    LilvInstance* instance = nullptr;
    bool active = false;
    int maxBlock;

    std::int32_t blockLengthOptions[3] {};
    float sampleRateOption;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;

    std::vector<std::uint32_t> audioInputs, audioOutputs;
    std::vector<ControlPort> controls;
    std::vector<float> controlOutputs;
    std::vector<std::vector<float>> silentBuffers, scratchBuffers;

    int atomInputPort = -1;
    static constexpr std::uint32_t atomCapacity = 65536;
    std::vector<std::uint64_t> atomInput;
    std::vector<std::vector<std::uint64_t>> atomOutputs;
    std::vector<std::uint32_t> atomOutputPorts;
};

/** Looks up a parameter by its full URI or by the last part of it (after
    the last ':', '#' or '/'); nullptr when there is none. */
const Parameter* findParameter (const std::vector<Parameter>& parameters, const std::string& name);

} // namespace zelbrin::lv2
