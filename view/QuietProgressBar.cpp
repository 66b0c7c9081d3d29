#include "view/QuietProgressBar.h"

namespace view
{
namespace
{
    // Stripes move with the clock, so such a value is never settled.
    bool drawnAsStripes (double value)
    {
        return ! (value >= 0.0 && value <= 1.0);
    }
} // namespace

QuietProgressBar::QuietProgressBar (double& progressToShow)
    : juce::ProgressBar (progressToShow)
    , progress (progressToShow)
    , shown (juce::jlimit (0.0, 1.0, progressToShow))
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
    auto value = progress;
    const auto now = juce::Time::getMillisecondCounter();
    const auto sinceLast = static_cast<int> (now - lastStep);
    lastStep = now;

    // JUCE's rule: a rise within 0..1 glides at 0.0008 per millisecond,
    // anything else is shown at once.
    if (shown != value || drawnAsStripes (value))
    {
        if (shown < value && value >= 0.0 && value < 1.0 && shown >= 0.0 && shown < 1.0)
            value = juce::jmin (shown + 0.0008 * sinceLast, value);

        shown = value;
        repaint();

        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }

    if (shown == progress && ! drawnAsStripes (shown))
        ticker.stopTimer();
}

void QuietProgressBar::paint (juce::Graphics& g)
{
    juce::String text;

    if (shown >= 0.0 && shown <= 1.0)
        text << juce::roundToInt (shown * 100.0) << '%';

    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), shown, text);
}
} // namespace view
