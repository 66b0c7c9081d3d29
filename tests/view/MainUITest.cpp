/*
 * Tests the updater's main window as it appears on the desktop: frame and size limits, centring,
 * look and feel, widget layout, closing, and the help message. A fixture builds a fresh window
 * around a recording controller for each test and waits for its frame before the test body runs.
 * The tests then find widgets by type and text and compare their bounds, or trigger an event and
 * run the message loop. Since messages are posted, what the controller received can be read only
 * after pumping.
 */
#include "view/MainUI.h"
#include "messages/Messages.h"
#include "view/Orvenna_LookAndFeel.h"
#include "view/Updater.h"
#include "view/UpdaterLayout.h"
#include "view/ViewTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace
{
class ViewMainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window gets the address of the controller, so the controller has to exist first and
        // outlive it.
        window = std::make_unique<view::MainUI> (&controller);
        // Frame sizes and limits are compared later, so the window must have its frame by now. A
        // fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests use
        // panel without checking it again.
        ASSERT_TRUE (viewtest::waitUntilFramed (*window, 650, 270)) << "framed, at its content size";
        panel = dynamic_cast<view::Updater*> (window->getContentComponent());
        ASSERT_NE (panel, nullptr);
    }

    juce::TextButton* button (const juce::String& text) const
    {
        // The match is on the exact, case-sensitive text, so changing a button's caption makes the
        // lookup fail. Callers check for null before using the result.
        return viewtest::findChild<juce::TextButton> (*panel, [&] (juce::TextButton& b)
                                                      { return b.getButtonText() == text; });
    }

    juce::Label* label (const juce::String& text) const
    {
        return viewtest::findChild<juce::Label> (*panel, [&] (juce::Label& l)
                                                 { return l.getText() == text; });
    }

    juce::ProgressBar* progressBar() const
    {
        return viewtest::findChild<juce::ProgressBar> (*panel, [] (auto&)
                                                       { return true; });
    }

    viewtest::RecordingController controller;
    // Declared after controller, so it is destroyed before it: members go in reverse order, and
    // the window never holds a dangling controller address.
    std::unique_ptr<view::MainUI> window;
    // Not owned: it points at the window's content component and is valid only while window lives.
    view::Updater* panel = nullptr;
};

TEST_F (ViewMainWindow, IsAFixedSizeWindowWithTheSystemsTitleBar)
{
    EXPECT_EQ (window->getName(), "Firmware Updater");
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xFF0E222C));
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isUsingNativeTitleBar());

    const auto flags = window->getDesktopWindowStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowHasTitleBar, 0);
    EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMaximiseButton, 0);

    // A border that cannot change anything: equal limits, no corner grip.
    EXPECT_TRUE (window->isResizable());
    EXPECT_NE (flags & juce::ComponentPeer::windowIsResizable, 0);
    EXPECT_EQ (viewtest::findChild<juce::ResizableCornerComponent> (*window, [] (auto&)
                                                                    { return true; }),
               nullptr)
        << "resizable through its border, not a corner grip";
    auto* limits = window->getConstrainer();
    ASSERT_NE (limits, nullptr);
    // Equal minimum and maximum leave one permitted size, which is what fixes the window although
    // it counts as resizable.
    EXPECT_EQ (limits->getMinimumWidth(), limits->getMaximumWidth());
    EXPECT_EQ (limits->getMinimumHeight(), limits->getMaximumHeight());

    // JUCE 7 applies the limits to the window with its frame.
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_EQ (peer->getConstrainer(), limits) << "the window manager is told the limits";
    const auto frame = *peer->getFrameSizeIfPresent();
    // The limits cover content plus frame. With borders of 1 pixel left and right, for example,
    // the maximum width must be 652 for a content width of 650.
    EXPECT_EQ (limits->getMaximumWidth(), 650 + frame.getLeftAndRight());
    EXPECT_EQ (limits->getMaximumHeight(), 270 + frame.getTopAndBottom());

    // setBoundsConstrained goes through the constrainer, whereas a plain setBounds would bypass
    // it. One request above the limits and one below check both ends.
    window->setBoundsConstrained (window->getBounds().withSize (800, 500));
    EXPECT_EQ (window->getWidth(), 650) << "the limits hold when something tries to resize it";
    EXPECT_EQ (window->getHeight(), 270);
    window->setBoundsConstrained (window->getBounds().withSize (300, 100));
    EXPECT_EQ (window->getWidth(), 650);
    EXPECT_EQ (window->getHeight(), 270);
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 650, 270)) << "the panel fills the content area";
}

TEST_F (ViewMainWindow, IsCentredOnTheScreen)
{
    // Centred by its content; where the frame then goes is the window manager's
    // business, and it may push the content aside by as much as the frame.
    const auto frame = *window->getPeer()->getFrameSizeIfPresent();
    const auto content = window->getScreenBounds();
    // userArea leaves out taskbars and docks, so the centre can differ from that of the full
    // display.
    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (content)->userArea;

    // The extra pixel absorbs integer rounding of the two centres. A frame adding 2 pixels across
    // gives a tolerance of 3.
    EXPECT_LE (std::abs (content.getCentreX() - area.getCentreX()), frame.getLeftAndRight() + 1);
    EXPECT_LE (std::abs (content.getCentreY() - area.getCentreY()), frame.getTopAndBottom() + 1);
}

TEST_F (ViewMainWindow, DrawsWithTheApplicationsLookAndFeel)
{
    // The cast gives null if the default is another class. Comparing addresses afterwards proves
    // that the very same instance is in use, not merely one of the same type.
    auto* installed = dynamic_cast<Orvenna_LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (installed, nullptr);
    EXPECT_EQ (&window->getLookAndFeel(), installed) << "the window switched to it after it was on the desktop";

    for (auto* child : panel->getChildren())
        EXPECT_EQ (&child->getLookAndFeel(), installed);
}

TEST_F (ViewMainWindow, LooksAfterItsPanelsLayout)
{
    struct Expected
    {
        juce::Component* child;
        juce::Rectangle<int> bounds;
    };

    // These local lambdas hide the fixture's helpers of the same name for the rest of this test.
    auto label = [this] (const juce::String& text)
    {
        return viewtest::findChild<juce::Label> (*panel, [&] (juce::Label& l)
                                                 { return l.getText() == text; });
    };
    auto button = [this] (const juce::String& text)
    {
        return viewtest::findChild<juce::TextButton> (*panel, [&] (juce::TextButton& b)
                                                      { return b.getButtonText() == text; });
    };
    auto* bar = viewtest::findChild<juce::ProgressBar> (*panel, [] (auto&)
                                                        { return true; });

    // Bounds are x, y, width, height. In a width of 650 with a margin of 10, the right edge is
    // 640: the buttons start at 640 - 94 = 546, and the bar fills 546 - 10 = 536. The label with
    // empty text is the status line, found this way because it has no text yet.
    const Expected expected[] = {
        { label ("This software updater will update your Firmware"), { 10, 15, 630, 50 } },
        { button ("Help"), { 546, 2, 94, 30 } },
        { label ("Device: "), { 10, 65, 630, 30 } },
        { label (""), { 10, 95, 630, 30 } },
        { button ("update"), { 546, 165, 94, 30 } },
        { bar, { 10, 165, 536, 30 } },
    };

    for (const auto& e : expected)
    {
        ASSERT_NE (e.child, nullptr);
        EXPECT_EQ (e.child->getBounds(), e.bounds) << e.child->getName();
        EXPECT_TRUE (e.child->isVisible());
    }

    // Kept out of the table because its top and height are not pinned, only bounded. With its
    // bottom at 165 and its top between 125 and 149, it is 16 to 40 pixels high.
    auto* caption = label ("Update progress:");
    ASSERT_NE (caption, nullptr);
    EXPECT_EQ (caption->getParentComponent(), panel);
    EXPECT_EQ (caption->getX(), 10);
    EXPECT_EQ (caption->getWidth(), 536);
    EXPECT_EQ (caption->getBottom(), 165) << "directly above the bar";
    EXPECT_GT (caption->getHeight(), (int) caption->getFont().getHeight()) << "tall enough for its text";
    EXPECT_LT (caption->getY(), 165 - 15);
    EXPECT_GT (caption->getY(), 95 + 30 - 1) << "below the status line";
    EXPECT_TRUE (caption->isVisible());
}

TEST_F (ViewMainWindow, LayoutFollowsThePanelsWidth)
{
    // Laid out from the width it is given, not from fixed right-hand positions.
    panel->setSize (800, 270);

    auto* help = button ("Help");
    auto* update = button ("update");
    auto* bar = progressBar();
    auto* caption = label ("Update progress:");
    ASSERT_TRUE (help != nullptr && update != nullptr && bar != nullptr && caption != nullptr);

    // The right-hand widgets move with the width: 800 - 10 - 94 = 696, and the bar grows to 696 -
    // 10 = 686. Vertical positions stay as they were.
    EXPECT_EQ (help->getBounds(), juce::Rectangle<int> (696, 2, 94, 30));
    EXPECT_EQ (update->getBounds(), juce::Rectangle<int> (696, 165, 94, 30));
    EXPECT_EQ (bar->getBounds(), juce::Rectangle<int> (10, 165, 686, 30));
    EXPECT_EQ (caption->getWidth(), 686);
    EXPECT_EQ (bar->getRight(), update->getX()) << "the bar ends where the button begins";
}

TEST_F (ViewMainWindow, WidgetsSitWhereTheSystemTestsLookForThem)
{
    // The system tests click and read pixels at the places rova_view_layout
    // writes from view::UpdaterLayout: the window's widgets must be there,
    // in the window's own content.
    const view::UpdaterLayout layout;
    EXPECT_EQ (window->getContentComponent()->getLocalBounds(),
               juce::Rectangle<int> (view::UpdaterLayout::contentWidth, view::UpdaterLayout::contentHeight));

    auto* update = button ("update");
    auto* help = button ("Help");
    auto* bar = progressBar();
    auto* device = label ("Device: ");
    ASSERT_TRUE (update != nullptr && help != nullptr && bar != nullptr && device != nullptr);

    EXPECT_EQ (update->getBounds(), layout.updateButton);
    EXPECT_EQ (help->getBounds(), layout.helpButton);
    EXPECT_EQ (bar->getBounds(), layout.progressBar);
    EXPECT_EQ (device->getBounds(), layout.device);

    // A click at the button's centre lands on the button, and no pixel of the
    // bar lies under it.
    EXPECT_EQ (panel->getComponentAt (layout.updateButton.getCentre()), update);
    // Touching edges do not count as intersecting: the bar ends at x 546, where the button begins.
    EXPECT_FALSE (layout.progressBar.intersects (layout.updateButton));
}

TEST_F (ViewMainWindow, CloseButtonAsksTheControllerAndStaysOpen)
{
    window->closeButtonPressed();
    EXPECT_TRUE (controller.types.empty()) << "posted, not called";

    testsupport::pumpPending();
    // Comparing the whole vector also rules out a duplicate request or any other message.
    EXPECT_EQ (controller.types, std::vector<int> { (int) message::MessageType::CloseRequest });
    // Pressing close merely sends a request; the window must not hide or remove itself, and the
    // recording controller leaves it open.
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isOnDesktop());
}

TEST_F (ViewMainWindow, ClosingThroughTheWindowManagerAsksTheController)
{
    // What a click on the system title bar's close button does: the window
    // manager asks the peer to close.
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    // Enters through the peer, so it also covers the path leading to the close handler, which the
    // previous test calls directly.
    peer->handleUserClosingWindow();

    ASSERT_TRUE (testsupport::pumpUntil ([this]
                                         { return ! controller.types.empty(); }));
    EXPECT_EQ (controller.types, std::vector<int> { (int) message::MessageType::CloseRequest });
    EXPECT_TRUE (window->isShowing());
}

TEST_F (ViewMainWindow, HelpResponseOpensHelpAndIsNotPassedOn)
{
    // Looked up before the message is posted, and the pointer kept: if the response wrongly wrote
    // into the status line, a search for empty text would no longer find it.
    auto* status = viewtest::findChild<juce::Label> (*panel, [] (juce::Label& l)
                                                     { return l.getText().isEmpty(); });
    ASSERT_NE (status, nullptr);

    window->post (new message::HelpResponse ("\nsome help\n"));
    // Waits for exactly one help window, so a second one appearing at the same time would not
    // satisfy it.
    ASSERT_TRUE (testsupport::pumpUntil ([]
                                         { return viewtest::windowsOnDesktop<view::HelpWindow>().size() == 1; }));
    // Delivers whatever is still queued before the checks that nothing happened; otherwise a
    // message wrongly passed on could arrive too late to be noticed.
    testsupport::pumpPending();

    EXPECT_TRUE (status->getText().isEmpty());
    EXPECT_TRUE (controller.types.empty());
}
} // namespace
