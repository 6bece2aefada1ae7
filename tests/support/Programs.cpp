/*
 * Runs a child program with a merged environment, a pipe as its input and a log file as its
 * output. All reaping happens in waitForExit, which polls wait4, stores how the child ended and
 * sets pid to -1; elsewhere a positive pid means a child not yet reaped. Stopping escalates from
 * closing the input to SIGTERM and then SIGKILL, and the destructor goes through the same steps.
 */
#include "Programs.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
Subprocess::Subprocess (std::vector<std::string> arguments, Environment environment)
{
    std::vector<std::string> variables;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string variable = *entry;

        // An inherited variable that the caller also sets is dropped, so its name is not passed
        // twice; "PATH=/bin" is looked up as "PATH".
        if (environment.count (variable.substr (0, variable.find ('='))) == 0)
            variables.push_back (variable);
    }

    for (const auto& [name, value] : environment)
        variables.push_back (name + "=" + value);

    // These hold pointers into arguments and variables, which must stay unchanged until the spawn.
    std::vector<char*> argv, envp;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    for (auto& variable : variables)
        envp.push_back (variable.data());

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    int pipeEnds[2];

    // Close-on-exec keeps the writing end out of the child, which would otherwise hold its own
    // input open and never see it end.
    if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error ("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[0], 0);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the opening of descriptor 1, so that both streams share one open file and one
    // write position.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    const auto result = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    close (pipeEnds[0]);
    inputPipe = pipeEnds[1];

    if (result != 0)
    {
        // The destructor does not run when a constructor throws, so the pipe is closed here.
        close (inputPipe);
        pid = -1;
        throw std::runtime_error ("cannot start " + arguments.front());
    }
}

Subprocess::~Subprocess()
{
    stop();
}

bool Subprocess::isRunning()
{
    return waitForExit (0.0) == -1 && pid > 0;
}

void Subprocess::closeInput()
{
    if (inputPipe >= 0)
        close (inputPipe);

    inputPipe = -1;
}

void Subprocess::signal (int signalNumber)
{
    if (pid > 0)
        kill (pid, signalNumber);
}

int Subprocess::waitForExit (double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (pid > 0)
    {
        int status = 0;
        rusage usage {};
        const auto done = wait4 (pid, &status, WNOHANG, &usage);

        if (done == pid)
        {
            peakMemoryKilobytes = usage.ru_maxrss;
            terminatingSignal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
            // A child ended by SIGKILL (9) gives 137.
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + terminatingSignal;
            // The system may reuse the number of a reaped process, so signal and stop must no
            // longer see it.
            pid = -1;
            break;
        }

        // Checked after the poll, so a timeout of zero still polls once, as isRunning needs.
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return exitCode;
}

void Subprocess::stop()
{
    closeInput();

    if (pid > 0 && waitForExit (2.0) == -1)
    {
        kill (pid, SIGTERM);

        if (waitForExit (10.0) == -1)
        {
            kill (pid, SIGKILL);
            waitForExit (10.0);
        }
    }
}

juce::String Subprocess::output() const
{
    return log.getFile().loadFileAsString();
}

ProgramResult runProgram (std::vector<std::string> arguments, Environment environment, double timeoutSeconds)
{
    Subprocess process (std::move (arguments), std::move (environment));
    // A program that reads its input meets the end at once instead of waiting until the timeout.
    process.closeInput();

    if (const auto code = process.waitForExit (timeoutSeconds); code != -1)
        return { code, process.output() };

    process.stop();
    return { -1, process.output() };
}
} // namespace testsupport
