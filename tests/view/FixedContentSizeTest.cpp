#include "view/FixedContentSize.h"
#include "view/ViewTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// A plain resizable window with the system's title bar and limits equal to the
// size its content should have, as the main window sets itself up.
struct FixedWindow : public juce::DocumentWindow
{
    FixedWindow()
        : juce::DocumentWindow ("fixed", juce::Colours::black, juce::DocumentWindow::closeButton, true)
    {
        setResizable (true, false);
        setVisible (true);
        centreWithSize (400, 300);
        setResizeLimits (400, 300, 400, 300);
        setUsingNativeTitleBar (true);
    }

    void closeButtonPressed() override {}
};

TEST (ViewFixedContentSize, ContentKeepsItsSizeInsideTheWindowManagersFrame)
{
    FixedWindow window;
    view::FixedContentSize keeper (window, 400, 300);

    ASSERT_TRUE (viewtest::waitUntilFramed (window, 400, 300));

    const auto frame = *window.getPeer()->getFrameSizeIfPresent();
    EXPECT_GT (frame.getTop(), 0) << "the window manager gives it a title bar";
    EXPECT_EQ (window.getConstrainer()->getMinimumWidth(), 400 + frame.getLeftAndRight());
    EXPECT_EQ (window.getConstrainer()->getMaximumHeight(), 300 + frame.getTopAndBottom());
}
} // namespace
