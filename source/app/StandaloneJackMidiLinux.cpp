#include "StandaloneJackMidi.h"

#include "MidiEventQueue.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <dlfcn.h>

namespace
{
/** libjack's entry points, loaded at run time as the framework loads them:
    the app must start and play where JACK is not installed. */
struct JackLibrary
{
    decltype (&jack_client_open) clientOpen = nullptr;
    decltype (&jack_client_close) clientClose = nullptr;
    decltype (&jack_port_register) portRegister = nullptr;
    decltype (&jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&jack_on_shutdown) onShutdown = nullptr;
    decltype (&jack_activate) activate = nullptr;
    decltype (&jack_deactivate) deactivate = nullptr;
    decltype (&jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype (&jack_midi_event_get) midiEventGet = nullptr;

    /** The library, or nullptr when it (or one of these entry points) is
        missing. Loaded once and kept for the life of the process, as JACK's
        threads may run its code until the last client is closed. */
    static const JackLibrary* get()
    {
        static const auto loaded = load();
        return loaded.clientOpen != nullptr ? &loaded : nullptr;
    }

private:
    static JackLibrary load()
    {
        JackLibrary library;
        auto* handle = dlopen ("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);

        if (handle == nullptr)
            return library;

        const auto find = [handle] (auto& entry, const char* name)
        {
            entry = reinterpret_cast<std::remove_reference_t<decltype (entry)>> (dlsym (handle, name));
            return entry != nullptr;
        };

        const auto complete = find (library.clientClose, "jack_client_close")
                              && find (library.portRegister, "jack_port_register")
                              && find (library.setProcessCallback, "jack_set_process_callback")
                              && find (library.onShutdown, "jack_on_shutdown")
                              && find (library.activate, "jack_activate")
                              && find (library.deactivate, "jack_deactivate")
                              && find (library.portGetBuffer, "jack_port_get_buffer")
                              && find (library.midiGetEventCount, "jack_midi_get_event_count")
                              && find (library.midiEventGet, "jack_midi_event_get")
                              && find (library.clientOpen, "jack_client_open");

        if (! complete)
            library.clientOpen = nullptr;

        return library;
    }
};

/** A JACK client with one MIDI input port, active from open() until it is
    destroyed. Its process callback copies every event into the queue, and
    nothing else: no lock, no allocation. */
class JackMidiClient
{
public:
    /** The client, or nullptr when no server answers. `gone` is set when
        the server goes away. */
    static std::unique_ptr<JackMidiClient> open (const JackLibrary& jack, const juce::String& name, MidiEventQueue& queue, std::atomic<bool>& gone)
    {
        jack_status_t status {};
        auto* handle = jack.clientOpen (name.toRawUTF8(), JackNoStartServer, &status);

        if (handle == nullptr)
            return nullptr;

        std::unique_ptr<JackMidiClient> client (new JackMidiClient (jack, handle, queue, gone));
        client->port = jack.portRegister (handle, StandaloneJackMidi::portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);

        if (client->port == nullptr
            || jack.setProcessCallback (handle, process, client.get()) != 0)
            return nullptr;

        jack.onShutdown (handle, serverShutDown, client.get());

        if (jack.activate (handle) != 0)
            return nullptr;

        client->active = true;
        return client;
    }

    ~JackMidiClient()
    {
        if (active && ! gone.load())
            jack.deactivate (handle);

        jack.clientClose (handle);
    }

private:
    JackMidiClient (const JackLibrary& library, jack_client_t* client, MidiEventQueue& destination, std::atomic<bool>& serverGone)
        : jack (library)
        , handle (client)
        , queue (destination)
        , gone (serverGone)
    {
    }

    static int process (jack_nframes_t numFrames, void* arg)
    {
        auto& self = *static_cast<JackMidiClient*> (arg);
        auto* buffer = self.jack.portGetBuffer (self.port, numFrames);
        const auto count = self.jack.midiGetEventCount (buffer);

        for (jack_nframes_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event {};

            if (self.jack.midiEventGet (&event, buffer, i) == 0)
                self.queue.push (event.buffer, event.size);
        }

        if (count > 0)
            self.queue.notify();

        return 0;
    }

    // Runs as a signal handler would: it only notes the loss and wakes the
    // reader, which tells the message thread.
    static void serverShutDown (void* arg)
    {
        auto& self = *static_cast<JackMidiClient*> (arg);
        self.gone = true;
        self.queue.notify();
    }

    const JackLibrary& jack;
    jack_client_t* handle = nullptr;
    jack_port_t* port = nullptr;
    MidiEventQueue& queue;
    std::atomic<bool>& gone;
    bool active = false;
};

} // namespace

/** Opens the client while the device manager plays through JACK and closes
    it otherwise; a thread of its own hands what the port receives to the
    destination, time-stamped on arrival as the framework's MIDI inputs do. */
struct StandaloneJackMidi::Follower final : private juce::ChangeListener
    , private juce::AsyncUpdater
    , private juce::Thread
{
    Follower (juce::AudioDeviceManager& manager, juce::MidiInputCallback& target, const juce::String& name)
        : juce::Thread ("JACK MIDI input")
        , devices (manager)
        , destination (target)
        , clientName (name)
    {
        devices.addChangeListener (this);
        update();
    }

    ~Follower() override
    {
        devices.removeChangeListener (this);
        close();
        cancelPendingUpdate();
    }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { update(); }
    void handleAsyncUpdate() override { update(); }

    bool playsThroughJack() const
    {
        auto* device = devices.getCurrentAudioDevice();
        return device != nullptr && device->getTypeName() == "JACK" && device->isOpen() && device->isPlaying();
    }

    void update()
    {
        if (serverGone.load())
            close();

        if (! playsThroughJack())
        {
            close();
            return;
        }

        if (client != nullptr)
            return;

        if (const auto* jack = JackLibrary::get())
        {
            serverGone = false;
            client = JackMidiClient::open (*jack, clientName, queue, serverGone);

            if (client != nullptr)
                startThread();
        }
    }

    void close()
    {
        // The client first, so that nothing is pushed any more.
        client = nullptr;
        signalThreadShouldExit();
        queue.notify();
        stopThread (2000);
    }

    void run() override
    {
        juce::MemoryBlock bytes;

        for (;;)
        {
            const auto woken = queue.waitForMessages (100);
            // Asked to end only once the client is closed: whatever is queued
            // now is all there will be, and is delivered first.
            const auto ending = threadShouldExit();

            while (queue.pop (bytes))
            {
                const juce::MidiMessage message (bytes.getData(), static_cast<int> (bytes.getSize()), juce::Time::getMillisecondCounterHiRes() * 0.001);
                destination.handleIncomingMidiMessage (nullptr, message);
            }

            if (ending)
                return;

            if (woken && serverGone.load())
                triggerAsyncUpdate();
        }
    }

    juce::AudioDeviceManager& devices;
    juce::MidiInputCallback& destination;
    const juce::String clientName;
    MidiEventQueue queue;
    std::atomic<bool> serverGone { false };
    std::unique_ptr<JackMidiClient> client; // message thread only
};

StandaloneJackMidi::StandaloneJackMidi (juce::AudioDeviceManager& devices, juce::MidiInputCallback& destination, const juce::String& clientName)
    : follower (std::make_unique<Follower> (devices, destination, clientName))
{
}

StandaloneJackMidi::~StandaloneJackMidi() = default;
