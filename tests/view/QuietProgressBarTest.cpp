#include "view/QuietProgressBar.h"
#include "view/Orvenna_LookAndFeel.h"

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
    bool glides; ///< the first value drawn lies between from and the rest
    double rest; ///< the value drawn once the bar has stopped
};

void PrintTo (const BarCase& c, std::ostream* os) { *os << c.name; }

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

    // Declared before bar, so it is built first and destroyed last and outlives the bar bound to
    // it.
    double progress = 0.0;
    view::QuietProgressBar bar { progress };
};

TEST_P (QuietProgressBarSteps, ReachesWhereTheRunGotToThenStops)
{
    const auto& c = GetParam();
    progress = c.from;
    bar.progressChanged();
    ASSERT_TRUE (testsupport::pumpUntil ([this]
                                         { return ! bar.isStepping(); }));
    testsupport::pumpPending();
    const auto before = bar.getValueShown();

    progress = c.to;
    bar.progressChanged();
    EXPECT_TRUE (bar.isStepping());

    // JUCE's rule: a rise below 1.0 glides at 0.0008 per ms, the rest jumps.
    if (c.glides)
    {
        ASSERT_TRUE (testsupport::pumpUntil ([this, before]
                                             { return bar.getValueShown() != before; }));
        const auto first = bar.getValueShown();
        EXPECT_TRUE (first > before && first < c.rest) << first;
    }

    ASSERT_TRUE (testsupport::pumpUntil ([this]
                                         { return ! bar.isStepping(); }))
        << "still stepping, showing " << bar.getValueShown();
    EXPECT_EQ (bar.getValueShown(), c.rest);

    // At rest it stays at rest, whatever the value bound: no timer wakes it.
    EXPECT_FALSE (testsupport::pumpUntil ([this]
                                          { return bar.isStepping(); },
                                          10 * view::QuietProgressBar::stepMs));
    EXPECT_EQ (bar.getValueShown(), c.rest);
}

INSTANTIATE_TEST_SUITE_P (View,
                          QuietProgressBarSteps,
                          ::testing::Values (BarCase { "riseGlides", 0.0, 0.55, true, 0.55 },
                                             BarCase { "smallRise", 0.5, 0.501, false, 0.501 },
                                             BarCase { "fallJumps", 0.9, 0.1, false, 0.1 },
                                             BarCase { "fullJumpsAndStops", 0.5, 1.0, false, 1.0 },
                                             BarCase { "failurePastTheEndStandsFull", 0.9997, 1.0497, false, 1.0 },
                                             BarCase { "aboveOneStandsFull", 0.5, 1.5, false, 1.0 },
                                             BarCase { "belowZeroStandsEmpty", 0.5, -0.2, false, 0.0 },
                                             BarCase { "infinityStandsFull", 0.3, std::numeric_limits<double>::infinity(), false, 1.0 },
                                             BarCase { "notANumberStandsWhereItWas", 0.5, std::numeric_limits<double>::quiet_NaN(), false, 0.5 },
                                             BarCase { "pastTheEndThenBackInRange", 1.5, 0.25, false, 0.25 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

struct DrawnCase
{
    const char* name;
    double value;
    int tealColumns; ///< of 200: the fill, from the left
};

void PrintTo (const DrawnCase& c, std::ostream* os) { *os << c.name; }

// The application's palette for the bar.
const juce::Colour fill { 0xFF2A657B };
const juce::Colour background { 0xFF000000 };

class QuietProgressBarDrawn : public ::testing::TestWithParam<DrawnCase>
{
};

// What the window shows at rest, painted with the application's look and
// feel: the background and a fill that ends where the run got to, never the
// look and feel's busy stripes (teal at 0.85, drawn for a value outside 0..1).
TEST_P (QuietProgressBarDrawn, DrawsWhereTheRunGotToAndNoStripes)
{
    const auto& c = GetParam();
    Orvenna_LookAndFeel lookAndFeel;
    double progress = 0.0;
    view::QuietProgressBar bar { progress };
    bar.setLookAndFeel (&lookAndFeel);
    bar.setSize (200, 30);
    bar.setVisible (true);

    // The value that is not a number comes after 0.4, where it must leave the bar.
    progress = std::isnan (c.value) ? 0.4 : c.value;
    bar.progressChanged();
    ASSERT_TRUE (testsupport::pumpUntil ([&bar]
                                         { return ! bar.isStepping(); }));
    if (std::isnan (c.value))
    {
        progress = c.value;
        bar.progressChanged();
        ASSERT_TRUE (testsupport::pumpUntil ([&bar]
                                             { return ! bar.isStepping(); }));
    }

    const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f);

    // Row 2 runs above the percentage text, which is centred.
    int tealColumns = 0;
    for (int x = 0; x < 200; ++x)
    {
        const auto colour = image.getPixelAt (x, 2);
        if (colour == fill)
            ++tealColumns;
        else
            EXPECT_EQ (colour, background) << "at " << x << ": neither the fill nor the background";
    }
    EXPECT_EQ (tealColumns, c.tealColumns);
}

INSTANTIATE_TEST_SUITE_P (View,
                          QuietProgressBarDrawn,
                          ::testing::Values (DrawnCase { "inRange", 0.25, 50 },
                                             DrawnCase { "full", 1.0, 200 },
                                             DrawnCase { "failurePastTheEnd", 1.05, 200 },
                                             DrawnCase { "farPastTheEnd", 1.5, 200 },
                                             DrawnCase { "belowZero", -0.2, 0 },
                                             DrawnCase { "notANumberAfterFortyPercent", std::numeric_limits<double>::quiet_NaN(), 80 }),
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

    progress = 0.9;
    bar.progressChanged();
    EXPECT_TRUE (bar.isStepping());
    bar.setVisible (false);
    EXPECT_FALSE (bar.isStepping());
}
} // namespace
