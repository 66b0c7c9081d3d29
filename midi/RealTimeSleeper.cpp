/*
 * Blocks the calling thread for positive times; otherwise returns at once.
 */
#include "midi/RealTimeSleeper.h"

namespace midi
{
void RealTimeSleeper::sleep (int ms)
{
    if (ms > 0)
        juce::Thread::sleep (ms);
}
} // namespace midi
