#include "app/MessageThreadWatch.h"

MessageThreadWatch::MessageThreadWatch (std::function<void()> onStall, controller::Watchdog::Clock clock, bool startTurns)
    : whenStalled (std::move (onStall))
    , watchdog (clock ? std::move (clock) : []
                    { return juce::Time::getMillisecondCounterHiRes(); })
{
    noteTurn();

    if (startTurns)
        startTimer (turnIntervalMs);
}

MessageThreadWatch::~MessageThreadWatch() { stopTimer(); }

void MessageThreadWatch::noteTurn()
{
    // Each turn replaces the last one's time: only a thread that stops
    // turning lets it come.
    watchdog.arm (watchdog.now() + limitMs, [this]
                  {
                      if (whenStalled)
                          whenStalled(); });
}

void MessageThreadWatch::recheck() { watchdog.recheck(); }

void MessageThreadWatch::timerCallback() { noteTurn(); }
