#pragma once

#include "SanitisedParameter.h"
#include "engine/DryDelay.h"
#include "engine/PitchShifter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The pitch-bend effect: Bend × Range semitones plus Fine cents, glided by
    Smoothing, driven by the MIDI pitch wheel, blended with the dry input by Mix.

    A shell around the engine: parameters and MIDI come in, each block's shift
    goes to the shifter as a ramp in semitones, and the shift it reports comes
    back out for the readout. */
class ZelbrinAudioProcessor : public juce::AudioProcessor
{
public:
    ZelbrinAudioProcessor();
    ~ZelbrinAudioProcessor() override = default;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override { return "Zelbrin"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    /** Clears what the shifter has heard and restarts its grain, as hosts
        ask on a transport jump; nothing is reallocated. */
    void reset() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override { return 0.1; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    juce::AudioProcessorValueTreeState apvts { *this, nullptr, "STATE", createParameterLayout() };

    /** The shift, in semitones, of the most recently processed sample. */
    std::atomic<float> currentShiftSemitones { 0.0f };

    /** "Align with other tracks": off, the dry path is heard undelayed and
        the reported latency is 0, as live playing needs; on, the dry path is
        delayed as much as the wet one and that delay is reported as latency,
        so a host's delay compensation lines the track up with the others.
        Not a parameter: it is saved in the state (see alignWithTracksAttribute)
        and switched from the editor. Switching it tells the host the latency
        changed. */
    void setAlignWithTracks (bool shouldAlign);
    bool isAlignedWithTracks() const noexcept { return alignWithTracks.load(); }

    /** The latency reported while aligned: the shifter's wet delay, which
        it holds constant (with pitch tracking: 1354 samples at 48 kHz; else
        its resting delay rounded up to a whole sample, 3244 at 48 kHz: a
        grain of odd length leaves half a sample over, and the dry path then
        runs half a sample behind the wet). */
    static int alignedLatencyFor (double sampleRate, bool trackingPitch = false) noexcept;

    /** The state root's attribute that holds the mode: written as "1" only
        when on, so a state saved with it off is the same bytes as one saved
        before the mode existed; any other value, or none, means off. */
    static constexpr const char* alignWithTracksAttribute = "alignWithTracks";

    /** "Track pitch (in tune)": off, the shifter's grain is the classic
        one; on, its grains follow the input's period, so that steady notes
        land on the exact interval, without beating, and come out sooner.
        Input without one period (noise, chords) gets the classic grain. Not
        a parameter: it is saved in the state (see trackPitchAttribute) and
        switched from the editor; a switch while playing makes no click.
        While aligned, switching it tells the host the new latency. */
    void setTrackPitch (bool shouldTrack);
    bool isTrackingPitch() const noexcept { return trackPitch.load(); }

    /** The state root's attribute that holds the pitch-tracking mode, kept
        as alignWithTracksAttribute is. */
    static constexpr const char* trackPitchAttribute = "trackPitch";

private:
    void applyPitchWheel (const juce::MidiBuffer& midiMessages);

    /** The block's shift: from the shift of the Bend last glided to, at
        this block's Range and Fine, to that of the new Bend. */
    ShiftRamp shiftOfBlock() noexcept;

    void publishShift (float semitones) noexcept;
    void reportLatency();
    void giveMissingValuesTheirDefaults (juce::ValueTree& state) const;
    void processInPiecesOfPreparedLength (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages);
    void announceParameterValuesToLv2Host();

    PitchShifter shifter;

    std::atomic<bool> alignWithTracks { false }, trackPitch { false };
    DryDelay dryDelay;

    /** alignedLatencyFor() at the prepared rate: classic, then tracking pitch. */
    std::array<int, 2> alignedLatencies {};

    /** The block's dry input, delayed, while aligned: as long as the largest announced block. */
    juce::AudioBuffer<float> delayedDry;

    /** Whether the last block was aligned (audio thread only): the dry line
        is cleared when alignment starts, so no stale dry input is heard. */
    bool dryWasDelayed = false;

    /** The Bend value the shift last glided to (audio thread only). */
    float bendTarget = 0.0f;

    const SanitisedParameter bend { apvts, Parameters::bend };
    const SanitisedParameter range { apvts, Parameters::range };
    const SanitisedParameter fine { apvts, Parameters::fine };
    const SanitisedParameter mix { apvts, Parameters::mix };
    const SanitisedParameter smooth { apvts, Parameters::smooth };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelbrinAudioProcessor)
};
