#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport
{
using Environment = std::map<std::string, std::string>;

/** A program run by a test, with extra environment variables. Standard
    output and standard error go together to a log file; standard input is a
    pipe the test holds open (jalv quits when its input closes). */
class Subprocess
{
public:
    explicit Subprocess (std::vector<std::string> arguments, Environment environment = {});
    ~Subprocess();

    pid_t getPid() const noexcept { return pid; }
    bool isRunning();
    void closeInput();

    /** Sends a signal, if it still runs. */
    void signal (int signalNumber);

    /** Waits for the exit; -1 when it still runs after the timeout. A
        program ended by a signal gives 128 + the signal's number. */
    int waitForExit (double seconds);

    /** Once it has ended: the signal that ended it, or 0 when it exited. */
    int getTerminatingSignal() const noexcept { return terminatingSignal; }

    /** Once it has ended: the most memory it held at once (peak resident set), in KiB. */
    long getPeakMemoryKilobytes() const noexcept { return peakMemoryKilobytes; }

    /** Asks it to stop, then forces it after a grace period. */
    void stop();

    juce::String output() const;

private:
    pid_t pid = -1;
    int inputPipe = -1;
    int exitCode = -1, terminatingSignal = 0;
    long peakMemoryKilobytes = 0;
    juce::TemporaryFile log;

    JUCE_DECLARE_NON_COPYABLE (Subprocess)
};

struct ProgramResult
{
    int exitCode = -1; // -1: it was killed after the timeout
    juce::String output; // standard output and standard error together
};

/** Runs a program to its end, or kills it after the timeout. */
ProgramResult runProgram (std::vector<std::string> arguments, Environment environment = {}, double timeoutSeconds = 120.0);
} // namespace testsupport
