#pragma once

#include "ParameterChanges.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <optional>
#include <string>
#include <vector>

namespace zelbrin::vst3
{

/** A bundle's shared library, entered and left as the Linux module
    convention asks: ModuleEntry after loading, ModuleExit before unloading. */
class Module
{
public:
    /** Loads BUNDLE/Contents/<machine>-linux/<name>.so; throws with the reason when it cannot. */
    explicit Module (const std::string& bundle);
    ~Module();

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    Steinberg::IPluginFactory& factory() const { return *pluginFactory; }

private:
    void unload();

    void* library = nullptr;
    bool entered = false;
    Steinberg::IPtr<Steinberg::IPluginFactory> pluginFactory;
};

struct Bus
{
    std::string name;
    int channels = 0;
    bool main = false;
};

struct Parameter
{
    Steinberg::Vst::ParamID id = 0;
    std::string title, units;
    double defaultValue = 0.0;
    int stepCount = 0;
    int flags = 0;
};

/** The first audio effect of a bundle: its component and its controller
    (one object or two, connected to each other), set up and played the way
    a DAW does it. Everything is called from one thread. */
class Plugin
{
public:
    explicit Plugin (const std::string& bundle);
    ~Plugin();

    Plugin (const Plugin&) = delete;
    Plugin& operator= (const Plugin&) = delete;

    //==============================================================================
    // What it says of itself.
    std::string name, vendor, version, subCategories;
    bool isSingleComponent() const { return singleComponent; }

    std::vector<Bus> buses (Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection) const;
    std::vector<Parameter> parameters() const;

    /** Whether it takes this many input and output channels on its main
        buses. Only while inactive; it is left with its main buses stereo. */
    bool acceptsLayout (int inputChannels, int outputChannels);

    /** The parameter the plug-in maps a MIDI controller (or kPitchBend,
        kAfterTouch) of a channel of its first event input to. */
    std::optional<Steinberg::Vst::ParamID> midiMapping (int channel, Steinberg::Vst::CtrlNumber controller) const;

    /** A parameter by its title (in any case) or its ID in decimal. */
    std::optional<Parameter> findParameter (const std::string& nameOrId) const;

    //==============================================================================
    // The controller's side, as its editor would show it.
    double value (Steinberg::Vst::ParamID) const;
    std::string valueText (Steinberg::Vst::ParamID, double normalised) const;

    /** The normalised value the plug-in reads in a text typed for the parameter. */
    std::optional<double> valueFromText (Steinberg::Vst::ParamID, const std::string& text) const;

    void setControllerValue (Steinberg::Vst::ParamID, double normalised);

    //==============================================================================
    /** The component's and the controller's state as a .vstpreset file. */
    void saveState (const std::string& path);

    /** Restores a .vstpreset of this plug-in into the component and the controller. */
    void loadState (const std::string& path);

    //==============================================================================
    /** Arranges its main buses for the channels (1 or 2), sets up the
        processing, activates it and starts processing; an active plug-in
        is deactivated first, as hosts do when the layout or rate changes. */
    void activate (double sampleRate, int maxBlockSize, int channels);
    void deactivate();
    bool isActive() const { return active; }
    int getChannels() const { return channels; }

    /** Processes one block of at most the announced size: separate input and
        output channels, with the parameter changes the host has for it.
        What the plug-in reports back goes to its controller, as hosts do. */
    void process (const float* const* inputs, float* const* outputs, int numSamples, ParameterChanges& changes);

private:
    /** The host as the plug-in sees it; the SDK's class gives messages and attribute lists. */
    struct HostApplication final : Steinberg::Vst::HostApplication
    {
        Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 hostName) override;
    };

    /** Edits the plug-in makes itself are taken as they come: only the last value counts. */
    struct ComponentHandler final : Steinberg::Vst::IComponentHandler
    {
        Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32) override { return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queryIid, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };

    void connect (bool shouldConnect);
    std::vector<Steinberg::Vst::SpeakerArrangement> arrangements (Steinberg::Vst::BusDirection) const;
    bool arrange (std::vector<Steinberg::Vst::SpeakerArrangement> inputs, std::vector<Steinberg::Vst::SpeakerArrangement> outputs);
    bool arrangeMainBuses (int inputChannels, int outputChannels);
    void setUpBuffers (int maxBlockSize);

    Module module;
    HostApplication host;
    ComponentHandler handler;
    Steinberg::TUID classId {};
    bool singleComponent = false;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;

    bool active = false;
    int channels = 0;
    Steinberg::Vst::ProcessContext context {};
    Steinberg::Vst::ProcessData data;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputBuses, outputBuses;
    std::vector<std::vector<float*>> inputPointers, outputPointers;
    std::vector<std::vector<float>> auxiliaryBuffers;
    ParameterChanges outputChanges;
};

} // namespace zelbrin::vst3
