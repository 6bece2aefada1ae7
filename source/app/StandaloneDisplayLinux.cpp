#include "StandaloneDisplay.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace StandaloneDisplay
{
namespace
{
    // Xlib's types and functions as far as they are used here. Like the
    // framework, the app loads libX11 when it runs rather than linking it.
    struct Display;
    using OpenDisplay = Display* (*) (const char*);
    using CloseDisplay = int (*) (Display*);
    using IOErrorHandler = int (*) (Display*);
    using SetIOErrorHandler = IOErrorHandler (*) (IOErrorHandler);

    /** A function of libX11, or nullptr. The library stays loaded to the end:
        a thread may still be waiting inside it when the app exits. */
    template <typename Function>
    Function x11Function (const char* name)
    {
        static void* const library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        return library != nullptr ? reinterpret_cast<Function> (::dlsym (library, name)) : nullptr;
    }

    // A local display answers in milliseconds, a forwarded one within a second or two.
    constexpr int secondsToAnswer = 10;

    /** One try at opening the display, on a thread of its own: Xlib waits
        for ever for a server that accepts the connection and never answers,
        and then the thread is left behind. */
    struct Attempt
    {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        bool opened = false;
    };

    juce::String tryToOpen (const std::string& name)
    {
        const auto open = x11Function<OpenDisplay> ("XOpenDisplay");
        const auto close = x11Function<CloseDisplay> ("XCloseDisplay");

        if (open == nullptr || close == nullptr)
            return "libX11 cannot be loaded";

        auto attempt = std::make_shared<Attempt>();

        std::thread ([attempt, name, open, close]
                     {
                         auto* display = open (name.c_str());

                         if (display != nullptr)
                             close (display);

                         const std::scoped_lock hold (attempt->lock);
                         attempt->done = true;
                         attempt->opened = display != nullptr;
                         attempt->finished.notify_all();
                     })
            .detach();

        std::unique_lock hold (attempt->lock);

        if (! attempt->finished.wait_for (hold, std::chrono::seconds (secondsToAnswer), [&attempt]
                                          { return attempt->done; }))
            return "its X server did not answer within " + juce::String (secondsToAnswer) + " seconds";

        return attempt->opened ? juce::String() : "no X server answers there, or it refused the connection";
    }

    std::function<void()> saveBeforeTheEnd;

    /** Xlib calls this when the connection breaks, and ends the process with
        exit() once it returns (the framework's own handler only stops the
        message loop): static objects would then be torn down under running
        audio and timer threads. So the app saves and ends at once. */
    int onConnectionLost (Display*)
    {
        static std::atomic<bool> ending { false };

        // Another thread that meets the broken connection meanwhile waits
        // for the end rather than return into Xlib's exit().
        if (ending.exchange (true))
            for (;;)
                std::this_thread::sleep_for (std::chrono::seconds (1));

        std::fputs ("Zelbrin: the connection to the display was lost; the settings are saved and the app ends\n", stderr);
        saveBeforeTheEnd();
        std::_Exit (1);
    }
} // namespace

juce::String findProblem()
{
    // The framework would fall back to ":0.0", a display that may belong to
    // someone else or to nobody; X programs refuse to guess.
    const auto* name = std::getenv ("DISPLAY");

    if (name == nullptr || *name == 0)
        return "no display to open (DISPLAY is not set); set DISPLAY to a running X display";

    if (const auto problem = tryToOpen (name); problem.isNotEmpty())
        return "cannot open the display '" + juce::String (name) + "' (" + problem + "); set DISPLAY to a running X display";

    return {};
}

void saveWhenLost (std::function<void()> save)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto setHandler = x11Function<SetIOErrorHandler> ("XSetIOErrorHandler");

    if (saveBeforeTheEnd != nullptr || setHandler == nullptr)
        return;

    saveBeforeTheEnd = std::move (save);
    setHandler (onConnectionLost);
}
} // namespace StandaloneDisplay
