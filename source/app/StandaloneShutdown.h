#pragma once

/** Shutdown of the standalone app when the system asks for it. */
namespace StandaloneShutdown
{
/** Makes SIGTERM (sent at logout, by a session manager or by `kill`),
    SIGINT (Ctrl-C in the terminal that started the app) and SIGHUP (that
    terminal closed) a quit request to the running app, so it closes as if
    its window's close button had been pressed: the parameter state, the
    window position and the device set-up are saved first. Call on the
    message thread once the app runs; later calls do nothing. Does nothing
    on Windows, which tells the app to quit through its windows. The build
    picks the platform's source file. */
void quitOnTerminationSignal();
} // namespace StandaloneShutdown
