#include "StandaloneRepaints.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace StandaloneRepaints
{
namespace
{
    /** The framework holds back a window's repaints until the display's next
        vertical blank, which it waits for through DXGI. Where that wait is
        not implemented (Wine) or the display has no DXGI output, the window
        would keep its first picture: the readout would never change. This
        passes the held-back repaints on at the display rate instead; where
        the blank does arrive, they are already done and nothing is drawn twice. */
    class RepaintPump final : public juce::DeletedAtShutdown
        , private juce::Timer
    {
    public:
        RepaintPump() { startTimerHz (60); }

        ~RepaintPump() override
        {
            stopTimer();
            instance = nullptr;
        }

        static inline RepaintPump* instance = nullptr;

    private:
        void timerCallback() override
        {
            for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
                if (auto* peer = juce::ComponentPeer::getPeer (i))
                    peer->performAnyPendingRepaintsNow();
        }
    };
} // namespace

void keepWindowsRepainting()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (RepaintPump::instance == nullptr)
        RepaintPump::instance = new RepaintPump();
}
} // namespace StandaloneRepaints
