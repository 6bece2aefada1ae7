#include "StandaloneShutdown.h"

namespace StandaloneShutdown
{
// Windows asks a desktop app to quit through its windows (WM_CLOSE, and
// WM_QUERYENDSESSION at logoff or shutdown), which the framework's app
// already turns into its save-and-quit path.
void quitOnTerminationSignal()
{
}
} // namespace StandaloneShutdown
