#include "StandaloneRepaints.h"

namespace StandaloneRepaints
{
// The framework repaints X11 windows from its own message loop.
void keepWindowsRepainting()
{
}
} // namespace StandaloneRepaints
