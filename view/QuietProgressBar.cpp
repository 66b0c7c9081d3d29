#include "view/QuietProgressBar.h"

#include <cmath>

namespace view
{
namespace
{
    // Where the bar comes to rest for a bound value: within 0..1, and for a
    // value that says nothing (not a number) where it stands now.
    double drawnFor (double value, double standing)
    {
        if (std::isnan (value))
            return standing;

        return juce::jlimit (0.0, 1.0, value);
    }
} // namespace

QuietProgressBar::QuietProgressBar (double& progressToShow)
    : juce::ProgressBar (progressToShow)
    , progress (progressToShow)
    , shown (drawnFor (progressToShow, 0.0))
{
}

QuietProgressBar::~QuietProgressBar()
{
    ticker.stopTimer();
}

void QuietProgressBar::progressChanged()
{
    if (isVisible() && ! ticker.isTimerRunning())
    {
        lastStep = juce::Time::getMillisecondCounter();
        ticker.startTimer (stepMs);
    }
}

void QuietProgressBar::visibilityChanged()
{
    // Replaces JUCE's, which starts the bar's own 30 ms timer for good.
    if (isVisible())
        progressChanged();
    else
        ticker.stopTimer();
}

void QuietProgressBar::step()
{
    const auto target = drawnFor (progress, shown);
    const auto now = juce::Time::getMillisecondCounter();
    const auto sinceLast = static_cast<int> (now - lastStep);
    lastStep = now;

    if (shown != target)
    {
        // JUCE's rule: a rise below 1.0 glides at 0.0008 per millisecond,
        // anything else is shown at once.
        shown = shown < target && target < 1.0 ? juce::jmin (shown + 0.0008 * sinceLast, target) : target;
        repaint();

        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }

    if (shown == target)
        ticker.stopTimer();
}

void QuietProgressBar::paint (juce::Graphics& g)
{
    juce::String text;
    text << juce::roundToInt (shown * 100.0) << '%';

    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), shown, text);
}
} // namespace view
