#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The test program owns JUCE's initialiser, so every test has a message
// thread (this one) and a message loop that it can pump.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
