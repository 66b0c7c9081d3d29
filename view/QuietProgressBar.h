#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace view
{
/**
    A juce::ProgressBar that wakes up only while it has something to show.

    JUCE's bar polls its value every 30 ms for as long as it is visible, and
    repaints every 30 ms for as long as the value is at or above 1.0: an idle
    window, or one that shows a finished update, would wake the program over
    30 times a second for nothing. This bar is told when the value changes
    and then runs the same 30 ms steps as JUCE's (the same glide towards a
    higher value, the same jump to any other) only until the value drawn is
    the value bound.

    It draws where the run got to, never a busy bar: a value past the end is
    drawn full, one below zero empty, and a value that is not a number leaves
    the bar where it stood. So the bar always comes to rest, a failure that
    reports a value past the end included, and the look and feel's moving
    stripes (its drawing of a value outside 0..1) never show. The percentage
    shown is that of the value drawn.

    Message thread only.
*/
class QuietProgressBar : public juce::ProgressBar
{
public:
    /** progress is read, never written, and must outlive the bar. */
    explicit QuietProgressBar (double& progress);
    ~QuietProgressBar() override;

    /** Call after the bound value has changed. */
    void progressChanged();

    /** The value drawn now, which trails a rise of the bound value. */
    double getValueShown() const noexcept { return shown; }

    /** True while the bar steps towards its value; at rest nothing runs. */
    bool isStepping() const noexcept { return ticker.isTimerRunning(); }

    /** JUCE's step period. */
    static constexpr int stepMs = 30;

private:
    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;
    void step();

    struct Ticker : public juce::Timer
    {
        explicit Ticker (QuietProgressBar& b)
            : bar (b) {}
        void timerCallback() override { bar.step(); }
        QuietProgressBar& bar;
    };

    const double& progress;
    double shown;
    juce::uint32 lastStep = 0;
    Ticker ticker { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuietProgressBar)
};
} // namespace view
