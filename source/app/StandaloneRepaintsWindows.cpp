#include "StandaloneRepaints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace StandaloneRepaints
{
namespace
{
    /** The framework holds back a window's repaints until the display's next
        vertical blank, which it waits for through DXGI. Where that wait is
        not implemented (Wine) or the display has no DXGI output, the window
        would keep its first picture: the readout would never change. This
        passes the held-back repaints on at the display rate instead; where
        the blank does arrive, they are already done and nothing is drawn twice.

        Only what is pending is drawn, so an idle app draws nothing. For an
        opaque window the framework's pass does that by itself: it paints
        only when the repaints it hands to Windows leave something invalid.
        A semi-transparent window (the drop shadow's strips round the main
        window and its menus) is repainted whole whenever asked, so it is
        asked only when its size or visibility changed since it was last
        drawn here: what those strips draw follows from their size alone. */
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
        struct Drawn
        {
            juce::Rectangle<int> bounds;
            bool showing = false;

            bool operator== (const Drawn& other) const { return bounds == other.bounds && showing == other.showing; }
        };

        void timerCallback() override
        {
            std::map<juce::ComponentPeer*, Drawn> stillThere;

            for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            {
                auto* peer = juce::ComponentPeer::getPeer (i);

                if (peer == nullptr)
                    continue;

                auto& component = peer->getComponent();

                if (component.isOpaque())
                {
                    peer->performAnyPendingRepaintsNow();
                    continue;
                }

                const Drawn now { peer->getBounds(), component.isShowing() };
                const auto before = drawnLayered.find (peer);

                if (before == drawnLayered.end() || ! (before->second == now))
                    peer->performAnyPendingRepaintsNow();

                stillThere[peer] = now;
            }

            // Peers that went away are forgotten, so a new one at the same
            // address is drawn.
            drawnLayered = std::move (stillThere);
        }

        std::map<juce::ComponentPeer*, Drawn> drawnLayered;
    };
} // namespace

void keepWindowsRepainting()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (RepaintPump::instance == nullptr)
        RepaintPump::instance = new RepaintPump();
}
} // namespace StandaloneRepaints
