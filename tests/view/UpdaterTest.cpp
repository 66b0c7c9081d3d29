/*
 * Checks the updater panel from both sides: what it displays for the messages it receives, and
 * what it sends to the controller when its buttons are pressed. The fixture builds the panel
 * inside its real main window, looks up the child widgets once, and gives the window a controller
 * that records message types. Messages travel through the message loop, so a test posts first,
 * pumps the loop and only then reads the widgets. Some tests post to the panel directly, others to
 * the window, which posts on to the panel and so needs a second trip through the queue.
 */
#include "view/Updater.h"
#include "messages/Messages.h"
#include "view/MainUI.h"
#include "view/ViewTestSupport.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

namespace
{
using MessageFactory = std::function<message::BaseMessage*()>;

/** The panel as the application builds it: inside its main window. */
class ViewPanel : public ::testing::Test
{
protected:
    // Looks up each widget by its initial text, so this has to run before any message changes a
    // label. A fatal failure here makes GoogleTest skip the test body, which is why the bodies use
    // the pointers without checking them.
    void SetUp() override
    {
        window = std::make_unique<view::MainUI> (&controller);
        panel = dynamic_cast<view::Updater*> (window->getContentComponent());
        // The cast gives null if the window holds some other content, and the lookups below
        // dereference panel.
        ASSERT_NE (panel, nullptr);

        // The labels are told apart by the text they start with.
        description = labelWithText ("This software updater will update your Firmware");
        device = labelWithText ("Device: ");
        // The status label is the one that starts out empty. The match is on the whole text, so ""
        // does not match the other labels.
        status = labelWithText ("");
        caption = labelWithText ("Update progress:");
        updateButton = buttonWithText ("update");
        helpButton = buttonWithText ("Help");
        // The bar has no text to search for, so the first progress bar among the panel's direct
        // children is taken.
        bar = viewtest::findChild<juce::ProgressBar> (*panel, [] (auto&)
                                                      { return true; });

        ASSERT_NE (description, nullptr);
        ASSERT_NE (device, nullptr);
        ASSERT_NE (status, nullptr);
        ASSERT_NE (caption, nullptr);
        ASSERT_NE (updateButton, nullptr);
        ASSERT_NE (helpButton, nullptr);
        ASSERT_NE (bar, nullptr);
    }

    // Returns null when no direct child label has exactly this text. The lambda may capture text
    // by reference because the search ends before the function returns.
    juce::Label* labelWithText (const juce::String& text)
    {
        return viewtest::findChild<juce::Label> (*panel, [&] (juce::Label& l)
                                                 { return l.getText() == text; });
    }

    juce::TextButton* buttonWithText (const juce::String& text)
    {
        return viewtest::findChild<juce::TextButton> (*panel, [&] (juce::TextButton& b)
                                                      { return b.getButtonText() == text; });
    }

    /** The value the bar is bound to, read the way a screen reader reads it. */
    double progressShown()
    {
        // JUCE gives a component an accessibility handler only while it sits in a window with a
        // native peer, so this relies on the panel living inside the main window.
        auto* handler = bar->getAccessibilityHandler();
        EXPECT_NE (handler, nullptr);
        EXPECT_NE (handler->getValueInterface(), nullptr);
        // NaN equals no number, so if the value interface is missing the caller's own comparison
        // fails too, instead of passing on a made-up 0.0.
        return handler != nullptr && handler->getValueInterface() != nullptr
                   ? handler->getValueInterface()->getCurrentValue()
                   : std::nan ("");
    }

    // Posts one message and runs the loop, so the panel has handled it on return. Use it for
    // preparing a state; tests about ordering post by themselves and pump later.
    void deliverToPanel (message::BaseMessage* m)
    {
        panel->post (m);
        testsupport::pumpPending();
    }

    // Declared before window, so it is destroyed after it: the window holds this controller's
    // address.
    viewtest::RecordingController controller;
    std::unique_ptr<view::MainUI> window;
    // This and the widget pointers below do not own anything. They point into the component tree
    // under window and are valid only as long as it lives.
    view::Updater* panel = nullptr;
    juce::Label* description = nullptr;
    juce::Label* device = nullptr;
    juce::Label* status = nullptr;
    juce::Label* caption = nullptr;
    juce::TextButton* updateButton = nullptr;
    juce::TextButton* helpButton = nullptr;
    juce::ProgressBar* bar = nullptr;
};

TEST_F (ViewPanel, StartsWithItsOwnTextsAndAnEnabledUpdateButton)
{
    EXPECT_TRUE (updateButton->isEnabled());
    EXPECT_TRUE (helpButton->isEnabled());
    // The comparison is exact, with no tolerance: the panel has to pass progress values on
    // unchanged.
    EXPECT_EQ (progressShown(), 0.0);
    EXPECT_EQ (updateButton->getTooltip(), "click here to update the product");
    EXPECT_EQ (helpButton->getTooltip(), "click here to get help");
    EXPECT_TRUE (updateButton->isConnectedOnLeft());
    EXPECT_FALSE (updateButton->isConnectedOnRight());
    EXPECT_FALSE (helpButton->isConnectedOnLeft());
    EXPECT_TRUE (caption->isVisible());
    // JUCE keeps an attached label beside its component and lets it follow that component's moves
    // and visibility, so the caption needs no placing of its own.
    EXPECT_EQ (caption->getAttachedComponent(), bar);
    EXPECT_TRUE (controller.types.empty());
}

// One row of the table: messages to post in order, then the complete picture expected afterwards.
// Every row fills in every field, so a message that disturbs a widget it has no business with
// fails as well. The row of ignored types relies on this: it expects exactly the initial picture.
struct PanelCase
{
    const char* name;
    // Factories instead of finished messages: each object is created only when its test runs and
    // is handed straight to post(), so the constant table owns no messages.
    std::vector<MessageFactory> messages;
    juce::String description;
    juce::String device;
    juce::String status;
    bool updateEnabled;
    // Expected as sent, even outside 0..1: 1.5 and -0.2 must come back unclamped.
    double progress;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PanelCase. Without it a failing case would be printed as raw bytes.
void PrintTo (const PanelCase& c, std::ostream* os)
{
    *os << c.name;
}

// This string and the next have to stay above panelCases. Objects at namespace scope are
// initialised in order of definition, and the table copies both strings while it is being built.
const juce::String initialDescription = "This software updater will update your Firmware";
// Expected when a found device's name does not contain "boot" in any mix of capitals:
// "rova38reBoOtloader" counts as boot mode, "Rova38 bot" does not. A later device in boot mode
// clears the status only if this very text stands there, so "Status: Updating to new FW" survives.
// Losing the device leaves the text in place.
const juce::String notInBootMode = "Status: Device is not in boot mode";

// clang-format off
const PanelCase panelCases[] = {
    { "ProductInfo", { [] { return new message::ProductInfoResponse ("This software updater will update your Rova38 firmware to version 1.0.8"); } },
      "This software updater will update your Rova38 firmware to version 1.0.8", "Device: ", "", true, 0.0 },
    { "Disable", { [] { return new message::UpdateButtonDisable(); } },
      initialDescription, "Device: ", "", false, 0.0 },
    { "DisableThenEnable", { [] { return new message::UpdateButtonDisable(); }, [] { return new message::UpdateButtonEnable(); } },
      initialDescription, "Device: ", "", true, 0.0 },
    { "EnableThenDisable", { [] { return new message::UpdateButtonEnable(); }, [] { return new message::UpdateButtonDisable(); } },
      initialDescription, "Device: ", "", false, 0.0 },
    { "StatusText", { [] { return new message::TextMessage ("Erasing old FW"); } },
      initialDescription, "Device: ", "Status: Erasing old FW", true, 0.0 },
    { "EmptyStatusText", { [] { return new message::TextMessage (""); } },
      initialDescription, "Device: ", "Status: ", true, 0.0 },
    { "NotFound", { [] { return new message::DeviceNotFound(); } },
      initialDescription, "Device: Not found", "", true, 0.0 },
    { "FoundInBootMode", { [] { return new message::DeviceFound ("Rova38 Boot"); } },
      initialDescription, "Device: Rova38 Boot", "", true, 0.0 },
    { "FoundInBootModeCapitals", { [] { return new message::DeviceFound ("ROVA38 BOOT"); } },
      initialDescription, "Device: ROVA38 BOOT", "", true, 0.0 },
    { "BootInsideAWord", { [] { return new message::DeviceFound ("rova38reBoOtloader"); } },
      initialDescription, "Device: rova38reBoOtloader", "", true, 0.0 },
    { "FoundNotInBootMode", { [] { return new message::DeviceFound ("Rova38"); } },
      initialDescription, "Device: Rova38", notInBootMode, true, 0.0 },
    { "AlmostBoot", { [] { return new message::DeviceFound ("Rova38 bot"); } },
      initialDescription, "Device: Rova38 bot", notInBootMode, true, 0.0 },
    { "BootModeLeavesEarlierStatus", { [] { return new message::TextMessage ("Updating to new FW"); }, [] { return new message::DeviceFound ("Rova38 BOOT"); } },
      initialDescription, "Device: Rova38 BOOT", "Status: Updating to new FW", true, 0.0 },
    { "LaterTextOverwritesNotInBootMode", { [] { return new message::DeviceFound ("Rova38"); }, [] { return new message::TextMessage ("Firmware upgrade successful"); } },
      initialDescription, "Device: Rova38", "Status: Firmware upgrade successful", true, 0.0 },
    { "NotFoundAfterFoundLeavesStatus", { [] { return new message::DeviceFound ("Rova38"); }, [] { return new message::DeviceNotFound(); } },
      initialDescription, "Device: Not found", notInBootMode, true, 0.0 },
    { "BootModeClearsNotInBootMode", { [] { return new message::DeviceFound ("Rova38"); }, [] { return new message::DeviceFound ("Rova38 boot"); } },
      initialDescription, "Device: Rova38 boot", "", true, 0.0 },
    { "BootModeAfterPedalGoneClearsNotInBootMode", { [] { return new message::DeviceFound ("Rova38"); }, [] { return new message::DeviceNotFound(); }, [] { return new message::DeviceFound ("Rova38 boot"); } },
      initialDescription, "Device: Rova38 boot", "", true, 0.0 },
    { "FoundAfterNotFound", { [] { return new message::DeviceNotFound(); }, [] { return new message::DeviceFound ("Rova38 boot"); } },
      initialDescription, "Device: Rova38 boot", "", true, 0.0 },
    { "Progress", { [] { return new message::ProgressUpdate (0.55); } },
      initialDescription, "Device: ", "", true, 0.55 },
    { "ProgressFull", { [] { return new message::ProgressUpdate (1.0); } },
      initialDescription, "Device: ", "", true, 1.0 },
    { "ProgressAboveOneKept", { [] { return new message::ProgressUpdate (1.5); } },
      initialDescription, "Device: ", "", true, 1.5 },
    { "ProgressBelowZeroKept", { [] { return new message::ProgressUpdate (-0.2); } },
      initialDescription, "Device: ", "", true, -0.2 },
    { "ProgressGoesBack", { [] { return new message::ProgressUpdate (0.9); }, [] { return new message::ProgressUpdate (0.1); } },
      initialDescription, "Device: ", "", true, 0.1 },
    { "IgnoredTypes", {
          [] { return new message::HelpRequest(); },
          [] { return new message::HelpResponse ("help"); },
          [] { return new message::CloseRequest(); },
          [] { return new message::UpdateRequest(); },
          [] { return new message::ProductInfoRequest(); },
          [] { return new message::NextPackageRequest(); },
          [] { return new message::NextPackageResponse (0, 1, juce::Array<juce::uint8> { 0xF0, 0xF7 }); },
          [] { return new message::MidiIdRequest(); },
          [] { return new message::MidiIdResponse (0x1234); },
          [] { return new message::SVNUpdate (message::SVNUpdate::fromDevice, "268578817"); },
          [] { return new message::SVNNumberRequest(); },
          [] { return new message::UpdateStatus (message::UpdateStatus::failure); },
          [] { return new message::OpenMidiDevice (0x1234); },
          [] { return new message::BaseMessage (8); },
          [] { return new message::BaseMessage (9); },
          [] { return new message::BaseMessage (18); },
          [] { return new message::BaseMessage (-1); },
          [] { return new message::BaseMessage (23); } },
      initialDescription, "Device: ", "", true, 0.0 },
};
// clang-format on

class ViewPanelMessages : public ViewPanel
    , public ::testing::WithParamInterface<PanelCase>
{
};

// Posts the whole row before the loop runs, so the messages wait in the queue together and the
// result depends on their order. For progress 0.9 followed by 0.1 the bar must end at 0.1, and for
// enable followed by disable the button must end disabled.
TEST_P (ViewPanelMessages, ShowsWhatTheMessagesSay)
{
    const auto& c = GetParam();

    for (const auto& make : c.messages)
        panel->post (make());

    // One round is enough here because the messages go straight to the panel, not by way of the
    // window.
    testsupport::pumpPending();

    EXPECT_EQ (description->getText(), c.description);
    EXPECT_EQ (device->getText(), c.device);
    EXPECT_EQ (status->getText(), c.status);
    EXPECT_EQ (updateButton->isEnabled(), c.updateEnabled);
    EXPECT_TRUE (helpButton->isEnabled());
    EXPECT_EQ (progressShown(), c.progress);
    EXPECT_EQ (caption->getText(), "Update progress:");
    EXPECT_TRUE (controller.types.empty()) << "showing a message sends nothing back";
}

// The names become part of the test names, so GoogleTest needs them to be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P (Table, ViewPanelMessages, ::testing::ValuesIn (panelCases), [] (const auto& info)
                          { return std::string (info.param.name); });

// Separates what a press does in place from what it leaves to the queue. The handler is called
// directly and the loop stays still until the first two checks are done, so the reset to 0.0 is
// seen before the request reaches the controller.
TEST_F (ViewPanel, UpdatePressResetsProgressAtOnceThenAsksForAnUpdate)
{
    deliverToPanel (new message::UpdateButtonEnable());
    deliverToPanel (new message::ProgressUpdate (0.7));
    // Without a value other than zero to start from, the reset below would prove nothing.
    ASSERT_EQ (progressShown(), 0.7);

    panel->buttonClicked (updateButton);

    EXPECT_EQ (progressShown(), 0.0) << "the bar goes back before any answer arrives";
    EXPECT_TRUE (controller.types.empty()) << "the request is posted, not delivered in place";

    testsupport::pumpPending();
    // Comparing the whole list checks the count as well as the type: a second request would fail
    // here.
    EXPECT_EQ (controller.types, std::vector<int> { (int) message::MessageType::UpdateRequest });
    EXPECT_TRUE (updateButton->isEnabled()) << "only the controller disables the button";
}

// Goes through the buttons' own click handling instead of calling buttonClicked(), so it also
// proves that the panel listens to both of them.
TEST_F (ViewPanel, ClickingTheRealButtonsPostsTheirRequests)
{
    ASSERT_TRUE (viewtest::waitUntilShowing (*window));
    deliverToPanel (new message::ProgressUpdate (0.4));

    helpButton->triggerClick();
    // triggerClick() only queues the click, and the request is then posted in turn, so the test
    // waits for the result instead of counting rounds of the loop.
    ASSERT_TRUE (testsupport::pumpUntil ([this]
                                         { return controller.types.size() == 1; }));
    EXPECT_EQ (controller.types[0], (int) message::MessageType::HelpRequest);
    EXPECT_EQ (progressShown(), 0.4) << "help leaves the progress alone";

    updateButton->triggerClick();
    ASSERT_TRUE (testsupport::pumpUntil ([this]
                                         { return controller.types.size() == 2; }));
    EXPECT_EQ (controller.types[1], (int) message::MessageType::UpdateRequest);
    EXPECT_EQ (progressShown(), 0.0);

    // The wait above stops as soon as the second entry appears. This extra round lets a duplicate
    // request show up before the count is checked.
    testsupport::pumpPending();
    EXPECT_EQ (controller.types.size(), 2u) << "one request per click";
}

// The panel has to recognise its buttons by address, not by text, and has to put up with a null
// button.
TEST_F (ViewPanel, OtherButtonsAreIgnored)
{
    deliverToPanel (new message::ProgressUpdate (0.3));
    // Has the same text as the real update button, so a comparison by text would send a request
    // and reset the 0.3 to 0.0.
    juce::TextButton stranger ("update");

    panel->buttonClicked (&stranger);
    panel->buttonClicked (nullptr);
    testsupport::pumpPending();

    EXPECT_TRUE (controller.types.empty());
    EXPECT_EQ (progressShown(), 0.3);
}

// A window built with a null controller must survive presses and a close request. Reaching the end
// without a crash is the main result.
TEST_F (ViewPanel, WithoutControllerButtonsDoNothing)
{
    view::MainUI orphan (nullptr);
    auto* orphanPanel = dynamic_cast<view::Updater*> (orphan.getContentComponent());
    ASSERT_NE (orphanPanel, nullptr);

    // Presses each button that is a direct child of the panel, so a button added there later is
    // covered without a change here.
    for (auto* child : orphanPanel->getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
            orphanPanel->buttonClicked (button);

    orphan.closeButtonPressed();
    testsupport::pumpPending();
    // With no controller to ask, the close button must leave the window open.
    EXPECT_TRUE (orphan.isVisible());
}

// --- the main window passes everything but help on to the panel ---------------

TEST_F (ViewPanel, MessagesThroughTheWindowReachThePanelInOrder)
{
    // Each step is visible only if every earlier one arrived, once and in order:
    // a lost, repeated or overtaking message leaves a different final picture.
    std::vector<message::BaseMessage*> sequence {
        new message::UpdateButtonDisable(),
        new message::ProductInfoResponse ("product line"),
        new message::DeviceNotFound(),
        new message::TextMessage ("first"),
        new message::DeviceFound ("Rova38"),
        new message::ProgressUpdate (0.25),
        new message::TextMessage ("second"),
        new message::DeviceFound ("Rova38 Boot"),
        new message::UpdateButtonEnable(),
        new message::ProgressUpdate (-0.5),
        new message::UpdateStatus (message::UpdateStatus::erasing),
        new message::ProgressUpdate (0.75),
    };

    // All twelve messages are queued before the first is handled, so the window has to keep their
    // order while passing them on.
    for (auto* m : sequence)
        window->post (m);

    // Each message makes two trips: the first round brings it to the window, which posts it again,
    // and the second is for what was posted on.
    testsupport::pumpPending();
    testsupport::pumpPending();

    EXPECT_EQ (description->getText(), "product line");
    EXPECT_EQ (device->getText(), "Device: Rova38 Boot");
    // If "second" were lost, "Rova38" would leave the boot mode warning and "Rova38 Boot" would
    // then clear it, giving an empty status.
    EXPECT_EQ (status->getText(), "Status: second");
    EXPECT_TRUE (updateButton->isEnabled());
    // The last of three values. If -0.5 overtook 0.75, the bar would end below zero.
    EXPECT_EQ (progressShown(), 0.75);
    EXPECT_TRUE (controller.types.empty()) << "the window sends nothing back";
}

TEST_F (ViewPanel, WindowPassesMessagesOnThroughTheQueue)
{
    // The window posts to the panel: what it passes on arrives after whatever
    // was already queued for the panel, never in the middle of it.
    window->post (new message::TextMessage ("through the window"));
    // Queued behind the window's message but handled before its forwarded copy, which joins the
    // queue only when the window gets its turn.
    panel->post (new message::TextMessage ("straight to the panel"));
    testsupport::pumpPending();
    testsupport::pumpPending();

    // The panel shows the direct text first and the forwarded one last. Had the window called the
    // panel in place, the direct text would be the one left standing.
    EXPECT_EQ (status->getText(), "Status: through the window");
}

// Waits after each message instead of posting them in one batch, so a message that gets stuck is
// reported by its own step number.
TEST_F (ViewPanel, EveryStepThroughTheWindowReachesThePanel)
{
    struct Step
    {
        MessageFactory make;
        // Has to be false before its step is posted, or the wait would succeed without the
        // message. The progress step relies on the bar starting at 0.0, for example.
        std::function<bool()> shown;
    };

    const std::vector<Step> steps {
        { []
          { return new message::DeviceFound ("Rova38"); },
          [this]
          { return status->getText() == notInBootMode; } },
        { []
          { return new message::TextMessage ("Erasing old FW"); },
          [this]
          { return status->getText() == "Status: Erasing old FW"; } },
        { []
          { return new message::ProgressUpdate (0.05); },
          [this]
          { return progressShown() == 0.05; } },
        { []
          { return new message::UpdateButtonDisable(); },
          [this]
          { return ! updateButton->isEnabled(); } },
        { []
          { return new message::DeviceNotFound(); },
          [this]
          { return device->getText() == "Device: Not found"; } },
        { []
          { return new message::ProgressUpdate (1.5); },
          [this]
          { return progressShown() == 1.5; } },
    };

    for (size_t i = 0; i < steps.size(); ++i)
    {
        // Each step gets up to 2000 ms. A failed step does not end the loop, so the later ones are
        // still tried.
        window->post (steps[i].make());
        EXPECT_TRUE (testsupport::pumpUntil ([&]
                                             { return steps[i].shown(); },
                                             2000))
            << "step " << i;
    }
}
} // namespace
