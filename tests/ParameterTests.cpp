#include "processor/ZelbrinAudioProcessor.h"

#include <gtest/gtest.h>

TEST (Parameters, Smoke)
{
    ZelbrinAudioProcessor processor;
    EXPECT_EQ (processor.getParameters().size(), 5);
}
