/*
 * Drives a progress bar bound to a double through changes of value, and checks the first value it
 * draws, the value it ends on and whether it then stops stepping. Each table case starts from a
 * settled bar, writes the bound double, calls progressChanged() and runs the message loop until
 * the bar has moved. The write has to come first because progressChanged() carries no value of its
 * own. A separate test ties stepping to visibility.
 */
#include "view/QuietProgressBar.h"

#include "support/MessageLoop.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{
struct BarCase
{
    const char* name;
    double from;
    double to;
    bool glides; ///< the first value drawn lies between from and to
    bool keepsStepping; ///< stripes, which move with the clock
};

class QuietProgressBarSteps : public ::testing::TestWithParam<BarCase>
{
protected:
    void SetUp() override
    {
        bar.setSize (536, 30);
        bar.setVisible (true);
        // Showing the bar can start it stepping, so each test first waits for rest; otherwise a
        // later isStepping() could be true for the wrong reason.
        ASSERT_TRUE (testsupport::pumpUntil ([this]
                                             { return ! bar.isStepping(); }));
    }

    /** Sets the value and lets the bar catch up with it. */
    void show (double value)
    {
        progress = value;
        bar.progressChanged();
        // NaN compares unequal even to itself, so == alone would never end the wait in the NaN
        // case.
        ASSERT_TRUE (testsupport::pumpUntil ([this, value]
                                             { return bar.getValueShown() == value || (std::isnan (value) && std::isnan (bar.getValueShown())); }));
    }

    // Declared before bar, so it is built first and destroyed last and outlives the bar bound to
    // it.
    double progress = 0.0;
    view::QuietProgressBar bar { progress };
};

TEST_P (QuietProgressBarSteps, ReachesTheValueThenStopsUnlessItDrawsStripes)
{
    const auto& c = GetParam();
    show (c.from);
    testsupport::pumpPending();

    progress = c.to;
    bar.progressChanged();
    EXPECT_TRUE (bar.isStepping());

    // JUCE's rule: a rise within 0..1 glides at 0.0008 per ms, the rest jumps.
    ASSERT_TRUE (testsupport::pumpUntil ([this, &c]
                                         { return bar.getValueShown() != c.from; }));
    // A glide from 0 to 0.55 takes about 688 ms, so the first step lands in between; from 0.5 to
    // 0.501 it needs 1.25 ms, which one step covers.
    const auto first = bar.getValueShown();
    if (c.glides)
        EXPECT_TRUE (first > c.from && first < c.to) << first;
    else if (std::isnan (c.to))
        EXPECT_TRUE (std::isnan (first));
    else
        EXPECT_EQ (first, c.to);

    show (c.to);

    // Settled: a finished bar (1.0 included) no longer wakes the program;
    // stripes go on moving.
    const auto settled = testsupport::pumpUntil ([this]
                                                 { return ! bar.isStepping(); },
                                                 10 * view::QuietProgressBar::stepMs);
    // A wait that times out returns false, and that is the expected result for stripes: they must
    // still be stepping after ten step lengths.
    EXPECT_EQ (settled, ! c.keepsStepping);
    EXPECT_EQ (bar.isStepping(), c.keepsStepping);
}

INSTANTIATE_TEST_SUITE_P (View,
                          QuietProgressBarSteps,
                          ::testing::Values (BarCase { "riseGlides", 0.0, 0.55, true, false },
                                             BarCase { "smallRise", 0.5, 0.501, false, false },
                                             BarCase { "fallJumps", 0.9, 0.1, false, false },
                                             BarCase { "fullJumpsAndStops", 0.5, 1.0, false, false },
                                             BarCase { "aboveOneKeepsItsStripesMoving", 0.5, 1.5, false, true },
                                             BarCase { "belowZeroKeepsItsStripesMoving", 0.5, -0.2, false, true },
                                             BarCase { "notANumberKeepsItsStripesMoving", 0.5, std::numeric_limits<double>::quiet_NaN(), false, true },
                                             BarCase { "stripesEndWithAValueInRange", 1.5, 0.25, false, false }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (QuietProgressBar, AnIdleBarDoesNotStepAndAHiddenOneStopsStepping)
{
    double progress = 0.4;
    view::QuietProgressBar bar { progress };
    EXPECT_FALSE (bar.isStepping()) << "not visible yet";

    bar.setVisible (true);
    ASSERT_TRUE (testsupport::pumpUntil ([&bar]
                                         { return ! bar.isStepping(); }));
    EXPECT_EQ (bar.getValueShown(), 0.4);

    // 1.5 draws stripes, which do not settle by themselves, so only hiding the bar can end the
    // stepping here.
    progress = 1.5;
    bar.progressChanged();
    EXPECT_TRUE (bar.isStepping());
    bar.setVisible (false);
    EXPECT_FALSE (bar.isStepping());
}
} // namespace
