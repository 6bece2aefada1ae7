#pragma once

/** The standalone app's windows on platforms where the framework's own
    repaint scheduling can stall. */
namespace StandaloneRepaints
{
/** Makes sure the app's windows show what changes in them. Call on the
    message thread once the app runs; later calls do nothing. Does nothing
    where the framework repaints on its own. The build picks the platform's
    source file. */
void keepWindowsRepainting();
} // namespace StandaloneRepaints
