// The LV2 build live under jalv, the JACK LV2 host, on a JACK server with the
// dummy driver: a small JACK client of ours plays a sine into it, sends one
// pitch-wheel message and records what comes out.

#include "HostPrograms.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>

using namespace hosts;

namespace
{
/** The state folder jalv starts from: the one our lilv host saved with
    Range 12, or a copy of it whose state string is replaced. */
struct JalvState
{
    const char* name;
    const char* stateString; // nullptr: as saved
    double rangeHeard; // semitones the wheel at its top shifts by
};

void PrintTo (const JalvState& row, std::ostream* os);
void PrintTo (const JalvState& row, std::ostream* os)
{
    *os << row.name;
}

class JackHost : public ::testing::TestWithParam<JalvState>
{
};
} // namespace

// A crafted state (the wrapper decodes the string before the processor sees
// it) must neither stop jalv nor change anything: the plug-in plays on at
// its defaults.
TEST_P (JackHost, PitchWheelThroughJalvShiftsTheSound)
{
#if ZELBRIN_SANITIZED_PLUGIN
    // jalv (1.6 in Debian 12) hands the plug-in atom sequences whose events sit
    // 4 bytes off the 8-byte alignment LV2 requires. Harmless on x86 in the
    // shipped build, but UBSan stops the sanitized plug-in at the first event,
    // so this one test runs in the Release tree only; the sanitized plug-in
    // is exercised by our own lilv host and our VST3 host.
    GTEST_SKIP() << "jalv passes misaligned atom events, which stop a UBSan build of the plug-in";
#endif

    const std::string uri = ZELBRIN_LV2_URI;
    ScratchFolder scratch;

    // jalv starts from a state with Range 12 saved by our lilv host (so the
    // wheel at the top is an octave), or from a crafted copy of it.
    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    writeAudio (scratch.file ("silence.wav"), silence, 48000.0);
    const auto state = scratch.path ("state");
    const auto saved = lv2host ({ "render", uri, scratch.path ("silence.wav"), scratch.path ("ignored.wav"), "--set", "range=12", "--save-state", state });
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    const auto& row = GetParam();
    const auto loaded = row.stateString == nullptr ? state : withStateString (state, row.stateString, scratch.file ("crafted"));

    // A server of our own, so the test never meets another JACK set-up; no
    // client may start one by itself (that would race ours for the name).
    const auto server = "zelbrin-test-" + std::to_string (getpid());
    const Environment jackEnvironment { { "JACK_DEFAULT_SERVER", server },
                                        { "JACK_NO_START_SERVER", "1" },
                                        { "JACK_NO_AUDIO_RESERVATION", "1" } };
    Subprocess jackd ({ "jackd", "--no-realtime", "-n", server, "-t", "10000", "-d", "dummy", "-r", "48000", "-p", "256" }, jackEnvironment);

    const auto ready = runProgram ({ "jack_wait", "--server", server, "--wait", "--timeout", "60" }, jackEnvironment, 90.0);
    ASSERT_EQ (ready.exitCode, 0) << ready.output << "\n"
                                  << jackd.output();

    auto jalvEnvironment = jackEnvironment;
    jalvEnvironment["LV2_PATH"] = juce::File (ZELBRIN_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString();

    const auto client = "zelbrin-jalv-" + std::to_string (getpid());
    Subprocess jalv ({ "jalv", "-x", "-n", client, "-l", loaded, uri }, jalvEnvironment);

    // The probe waits (up to its timeout) for jalv's ports to appear.
    const auto recording = scratch.file ("recording.wav");
    const auto probe = runProgram ({ ZELBRIN_JACK_PROBE, "wheel", client, recording.getFullPathName().toStdString(), "--freq", "440", "--midi", "E07F7F", "--before", "0.6", "--after", "1.4", "--timeout", "60" },
                                   jackEnvironment,
                                   90.0);
    ASSERT_EQ (probe.exitCode, 0) << probe.output << "\n"
                                  << jalv.output() << "\n"
                                  << jackd.output();

    jalv.stop();
    jackd.stop();

    const auto audio = readAudio (recording);
    ASSERT_EQ (audio.sampleRate, 48000.0);
    const auto rate = audio.sampleRate;
    const auto wheelFrame = static_cast<int> (0.6 * rate);
    const auto peakAt = [&] (int start, int length)
    { return strongestFrequency (audio.samples.getReadPointer (0, start), length, rate, 100.0, 2000.0); };

    // Before the message: the sine as it went in. After it (and the shifter's
    // delay): up by the range, within one grain rate.
    const auto ratio = std::pow (2.0, row.rangeHeard / 12.0);
    EXPECT_NEAR (peakAt (wheelFrame - 24000, 19200), 440.0, 2.0);
    EXPECT_NEAR (peakAt (wheelFrame + 12000, 48000), 440.0 * ratio, grainRate (ratio, rate));
}

INSTANTIATE_TEST_SUITE_P (States,
                          JackHost,
                          ::testing::Values (JalvState { "SavedWithRange12", nullptr, 12.0 },
                                             JalvState { "StateStringOfNegativeSize", "-1.AAAA", 2.0 }),
                          [] (const auto& row)
                          { return std::string (row.param.name); });
