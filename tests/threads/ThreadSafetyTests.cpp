// The processor and its editor with every thread the app and hosts run them
// on, all at once: the editor on the message thread (knob drags, typed values,
// double-clicks, the readout timer, drawing), the framework's processor
// player on an audio thread of its own, pitch-wheel messages arriving from a
// MIDI thread, and a host saving and restoring the state from a third thread.
// Every tree runs these; the ThreadSanitizer tree (build-tsan) is the one that
// sees races, and it stops at the first.

#include "editor/ZelbrinAudioProcessorEditor.h"
#include "processor/ZelbrinAudioProcessor.h"
#include "support/EditorGestures.h"
#include "support/MessageLoop.h"
#include "support/Processing.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using testsupport::drag;
using testsupport::typeIntoTextBox;

/** The device the player is told it plays on. The test's audio thread then
    does what the device's callback thread would. */
class StubDevice final : public juce::AudioIODevice
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256, numChannels = 2;

    StubDevice()
        : AudioIODevice ("Stub", "Stub")
    {
    }

    juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override { return { "1", "2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return (1 << numChannels) - 1; }
    juce::BigInteger getActiveInputChannels() const override { return (1 << numChannels) - 1; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

/** A thread that runs a step until told to stop, pausing between steps. */
class Worker
{
public:
    Worker (std::function<void()> step, std::chrono::microseconds pause)
        : thread ([this, step = std::move (step), pause]
                  {
                      while (running.load())
                      {
                          step();
                          std::this_thread::sleep_for (pause);
                      } })
    {
    }

    ~Worker() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> running { true };
    std::thread thread;
};

/** The processor played as the standalone app plays it: through the
    framework's AudioProcessorPlayer, which takes the processor's callback
    lock around processBlock, with wheel messages reaching the player's MIDI
    collector from a MIDI thread, as from a MIDI input device. */
class PlayingProcessor
{
public:
    explicit PlayingProcessor (juce::AudioProcessor& processor)
    {
        player.audioDeviceAboutToStart (&device);
        player.setProcessor (&processor);

        audio.emplace ([this]
                       { playOneBlock(); },
                       500us);
        midi.emplace ([this]
                      { moveTheWheel(); },
                      2ms);
    }

    ~PlayingProcessor()
    {
        stop();
        player.setProcessor (nullptr);
        player.audioDeviceStopped();
    }

    void stop()
    {
        midi.reset();
        audio.reset();
    }

    std::atomic<int> blocks { 0 }, nonFiniteSamples { 0 }, wheelMoves { 0 };

private:
    void playOneBlock()
    {
        for (int c = 0; c < StubDevice::numChannels; ++c)
            for (int i = 0; i < StubDevice::blockSize; ++i)
                input[(size_t) c][(size_t) i] = 0.5f * std::sin (0.05f * static_cast<float> (blocks.load() * StubDevice::blockSize + i));

        const float* inputs[] { input[0].data(), input[1].data() };
        float* outputs[] { output[0].data(), output[1].data() };
        player.audioDeviceIOCallbackWithContext (inputs, StubDevice::numChannels, outputs, StubDevice::numChannels, StubDevice::blockSize, {});

        for (const auto& channel : output)
            for (auto sample : channel)
                if (! std::isfinite (sample))
                    ++nonFiniteSamples;

        ++blocks;
    }

    void moveTheWheel()
    {
        auto message = juce::MidiMessage::pitchWheel (1 + random.nextInt (16), random.nextInt (16384));
        message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        player.handleIncomingMidiMessage (nullptr, message);
        ++wheelMoves;
    }

    StubDevice device;
    juce::AudioProcessorPlayer player;
    juce::Random random { 7 };
    std::vector<std::vector<float>> input = std::vector<std::vector<float>> (StubDevice::numChannels, std::vector<float> (StubDevice::blockSize));
    std::vector<std::vector<float>> output = input;
    std::optional<Worker> audio, midi;
};

/** True when a blob holds a value within range for every parameter. */
bool isCompleteState (ZelbrinAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));

    if (xml == nullptr)
        return false;

    for (const auto* info : Parameters::all)
    {
        const auto* id = info->id;
        const auto* element = xml->getChildByAttribute ("id", id);
        const auto range = processor.apvts.getParameterRange (id);

        if (element == nullptr || ! element->hasAttribute ("value"))
            return false;

        const auto value = static_cast<float> (element->getDoubleAttribute ("value", std::nan ("")));

        if (! (value >= range.start && value <= range.end))
            return false;
    }

    return true;
}

/** A host that saves the state and restores one of a few from a thread of
    its own, checking that every save is a complete state. */
class StateThread
{
public:
    explicit StateThread (ZelbrinAudioProcessor& p)
        : processor (p)
    {
        // Blobs a host could hold: the defaults, a session's settings, and
        // whatever the processor itself saved last.
        ZelbrinAudioProcessor other;
        other.getStateInformation (stored.emplace_back());

        for (const auto& [id, value] : { std::pair { "range", 13.0f }, std::pair { "mix", 25.0f }, std::pair { "smooth", 0.0f }, std::pair { "bend", -0.5f } })
            testsupport::setParameter (other.apvts, id, value);

        other.getStateInformation (stored.emplace_back());
        worker.emplace ([this]
                        { saveAndRestore(); },
                        1ms);
    }

    void stop() { worker.reset(); }

    std::atomic<int> saves { 0 }, incompleteSaves { 0 };

private:
    void saveAndRestore()
    {
        processor.getStateInformation (saved);

        if (! isCompleteState (processor, saved))
            ++incompleteSaves;

        ++saves;
        const auto& next = saves % 3 == 0 ? saved : stored[(size_t) saves % 2];
        processor.setStateInformation (next.getData(), static_cast<int> (next.getSize()));
    }

    ZelbrinAudioProcessor& processor;
    std::vector<juce::MemoryBlock> stored;
    juce::MemoryBlock saved;
    std::optional<Worker> worker;
};

/** The processor's editor, driven by hand on the message thread (the
    test's own) and drawn now and then. */
class EditorSession
{
public:
    explicit EditorSession (ZelbrinAudioProcessor& p)
        : processor (p)
    {
        open();
    }

    ~EditorSession() { close(); }

    /** Closes the editor and opens a new one, as a host does with the plug-in's window. */
    void reopen()
    {
        close();
        open();
    }

    /** One thing a user does: drag a knob, type a value, or double-click a
        knob back to its default; then the message loop runs a little, so the
        readout timer, the attachments and painting get their turns. */
    void act()
    {
        auto& knob = *knobs[(size_t) random.nextInt ((int) knobs.size())];
        const juce::Point<float> centre { 53.0f, 60.0f };

        switch (random.nextInt (3))
        {
            case 0:
                drag (knob, centre, { 0.0f, static_cast<float> (random.nextInt ({ -60, 60 })) });
                break;
            case 1:
                typeIntoTextBox (knob, juce::String (knob.getMinimum() + random.nextDouble() * (knob.getMaximum() - knob.getMinimum()), 2));
                break;
            default:
                knob.mouseDoubleClick (testsupport::mouseEvent (knob, centre, centre, juce::ModifierKeys::leftButtonModifier, 2));
                break;
        }

        ++actions;
        runMessageLoopFor (5);

        // Drawn as a window would draw it, readout and knobs included.
        if (actions % 8 == 0)
            editor->createComponentSnapshot (editor->getLocalBounds());

        const auto text = readout->getText();

        if (text.isNotEmpty() && ! (text.endsWith (" st") && text.dropLastCharacters (3).containsOnly ("+-.0123456789")))
            ++malformedReadouts;
    }

    int actions = 0, malformedReadouts = 0;

    static void runMessageLoopFor (int milliseconds)
    {
        testsupport::runMessageLoopUntil ([]
                                          { return false; },
                                          milliseconds);
    }

private:
    void close()
    {
        // As a host does: the processor hears of it before the editor goes.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    void open()
    {
        editor.reset (processor.createEditorIfNeeded());
        knobs.clear();
        readout = nullptr;

        for (auto* child : editor->getChildren())
        {
            if (auto* knob = dynamic_cast<juce::Slider*> (child))
                knobs.push_back (knob);
            else if (auto* label = dynamic_cast<juce::Label*> (child))
                readout = label;
        }

        ASSERT_EQ (knobs.size(), 5u);
        ASSERT_NE (readout, nullptr);
    }

    ZelbrinAudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::vector<juce::Slider*> knobs;
    juce::Label* readout = nullptr;
    juce::Random random { 11 };
};

struct Session
{
    const char* name;
    std::chrono::milliseconds duration;
    int reopenEditorEvery; // actions; 0 keeps one editor open throughout
};

// With the editor reopened, each new editor attaches its knobs to parameters
// the other threads are changing, and each old one detaches while changes
// are still in flight, as when a host closes and reopens the plug-in window.
const Session sessions[] = {
    { "EditorAudioWheelAndHostStateAllAtOnce", 4s, 0 },
    { "EditorClosedAndReopenedWhileAudioAndStateRun", 3s, 4 },
};

void PrintTo (const Session& session, std::ostream* os) { *os << session.name; }

struct ThreadSession : ::testing::TestWithParam<Session>
{
};

TEST_P (ThreadSession, EveryThreadAtOnce)
{
    ZelbrinAudioProcessor processor;
    PlayingProcessor playing (processor);
    StateThread host (processor);
    EditorSession editor (processor);

    // The session lasts its time, and longer on a slow or busy machine until
    // every thread has done a fair share; a thread starved for a minute fails.
    const auto enough = [&]
    { return editor.actions >= 12 && playing.blocks >= 200 && playing.wheelMoves >= 200 && host.saves >= 20; };
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&]
    { return std::chrono::steady_clock::now() - start; };

    while ((elapsed() < GetParam().duration || ! enough()) && elapsed() < 60s)
    {
        editor.act();

        if (GetParam().reopenEditorEvery > 0 && editor.actions % GetParam().reopenEditorEvery == 0)
            editor.reopen();
    }

    host.stop();
    playing.stop();

    EXPECT_TRUE (enough()) << editor.actions << " editor actions, " << playing.blocks.load() << " blocks, "
                           << playing.wheelMoves.load() << " wheel moves, " << host.saves.load() << " saves";
    EXPECT_EQ (editor.malformedReadouts, 0);
    EXPECT_EQ (playing.nonFiniteSamples.load(), 0);
    EXPECT_EQ (host.incompleteSaves.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (Threads, ThreadSession, ::testing::ValuesIn (sessions), [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
} // namespace
