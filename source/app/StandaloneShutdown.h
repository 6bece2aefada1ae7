#pragma once

/** Shutdown of the standalone app when the system asks for it. */
namespace StandaloneShutdown
{
/** Makes SIGTERM (sent at logout, by a session manager or by `kill`) a
    quit request to the running app, so it closes as if its window's close
    button had been pressed: the parameter state, the window position and
    the device set-up are saved first. Call on the message thread once the
    app runs; later calls do nothing. Does nothing where the platform has
    no such signal or tells the app to quit by other means. */
void quitOnTerminationSignal();
} // namespace StandaloneShutdown
