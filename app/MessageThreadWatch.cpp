#include "app/MessageThreadWatch.h"

MessageThreadWatch::MessageThreadWatch (std::function<void()> onStall, Clock clockToUse, bool startThreads)
    : juce::Thread ("Message thread watch")
    , whenStalled (std::move (onStall))
    , clock (clockToUse ? std::move (clockToUse) : []
                 { return juce::Time::getMillisecondCounterHiRes(); })
    , lastTurnMs (clock())
{
    if (! startThreads)
        return;

    startTimer (turnIntervalMs);
    startThread();
}

MessageThreadWatch::~MessageThreadWatch()
{
    stopTimer();
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

void MessageThreadWatch::noteTurn() { lastTurnMs = clock(); }

bool MessageThreadWatch::check()
{
    if (clock() - lastTurnMs.load() < limitMs)
        return stalled.load();

    if (! stalled.exchange (true) && whenStalled)
        whenStalled();

    return true;
}

void MessageThreadWatch::timerCallback() { noteTurn(); }

void MessageThreadWatch::run()
{
    while (! threadShouldExit())
    {
        wait (checkIntervalMs);

        if (! threadShouldExit())
            check();
    }
}
