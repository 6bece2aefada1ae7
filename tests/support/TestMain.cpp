#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
#if JUCE_LINUX || JUCE_BSD
    // Without a DISPLAY the framework falls back to ":0", which on a shared
    // machine may be someone else's server that can vanish mid-test. Tests
    // that draw on screen are given a display; the others need none at all.
    setenv ("DISPLAY", ":65535", 0);
#endif

    // Parameter trees, attachments, components and plug-in hosting need the
    // message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
