/*
 * Tests the help window twice over: built directly from a text, and opened by posting a help
 * message to the main window. The first fixture waits until the window shows and keeps a pointer
 * to its text editor, through which the tests read text, colours and wrapping. The second looks
 * for help windows among those on the desktop, because the main window owns them. Safe pointers
 * tell whether a window has been deleted, and the process-wide default look and feel is checked
 * for who has installed it and whether it is gone afterwards.
 */
#include "view/HelpWindow.h"
#include "messages/Messages.h"
#include "view/HelpContent.h"
#include "view/MainUI.h"
#include "view/Orvenna_LookAndFeel.h"
#include "view/ViewTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace
{
// Shaped like the real help: an empty first line, leading blanks, a line far
// wider than the window and a line feed at the very end.
const juce::String helpText = "\nFirmware Update Procedure.\n\n"
                              " 1. Unplug all cables from the pedal.\n"
                              "10. Wait for the progress bar to reach 100% and for the pedal to automatically startup, "
                              "which takes a while, so this line is much wider than the window it is shown in.\n"
                              " - Trouble Shooting: \"boot\"\n";

// Takes the text editor the search finds below the window's content, accepting any match. Gives
// null when the content is of another type, so callers can test a single pointer.
juce::TextEditor* editorOf (view::HelpWindow& window)
{
    auto* content = dynamic_cast<view::HelpContent*> (window.getContentComponent());
    return content == nullptr ? nullptr
                              : viewtest::findChild<juce::TextEditor> (*content, [] (auto&)
                                                                       { return true; });
}

class ViewHelpWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Built and shown before the editor is looked up; a failed assertion here keeps the test
        // body from running with a null editor.
        window = std::make_unique<view::HelpWindow> (helpText);
        ASSERT_TRUE (viewtest::waitUntilShowing (*window));
        editor = editorOf (*window);
        ASSERT_NE (editor, nullptr);
    }

    std::unique_ptr<view::HelpWindow> window;
    // Owned by the window, so it dangles as soon as window is reset.
    juce::TextEditor* editor = nullptr;
};

TEST_F (ViewHelpWindow, IsAResizableWindowWithTheSystemsTitleBar)
{
    EXPECT_EQ (window->getName(), "Firmware Update Help");
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xFF0E222C));
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getWidth(), 550);
    EXPECT_EQ (window->getHeight(), 400);

    const auto flags = window->getDesktopWindowStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_TRUE (window->isResizable());

    // Centred by its content, give or take what the window manager's frame does.
    // The frame can appear before the window manager has finished placing the
    // window, so the position is judged once it has had its chance to settle.
    ASSERT_TRUE (viewtest::waitUntilFramed (*window, 550, 400));
    // The frame size is an optional and is dereferenced without a check, so this has to come after
    // the assertion that a frame is there.
    const auto frame = *window->getPeer()->getFrameSizeIfPresent();
    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds())->userArea;
    // A lambda rather than a value, so that each poll and each expectation below reads the
    // window's position afresh.
    const auto offCentre = [&]
    { return window->getScreenBounds().getCentre() - area.getCentre(); };
    // The result is dropped on purpose of the expectations that follow: after a time-out they fail
    // and print the actual distance, where a bare false would not.
    testsupport::pumpUntil ([&]
                            { return std::abs (offCentre().x) <= frame.getLeftAndRight() + 1
                                     && std::abs (offCentre().y) <= frame.getTopAndBottom() + 1; });
    EXPECT_LE (std::abs (offCentre().x), frame.getLeftAndRight() + 1);
    EXPECT_LE (std::abs (offCentre().y), frame.getTopAndBottom() + 1);
}

TEST_F (ViewHelpWindow, ShowsTheTextExactlyAndReadOnly)
{
    EXPECT_EQ (editor->getText(), helpText);
    EXPECT_TRUE (editor->isMultiLine());
    EXPECT_TRUE (editor->isReadOnly());
    EXPECT_TRUE (editor->isVisible());
    EXPECT_EQ (editor->getName(), juce::String());
    EXPECT_EQ (editor->getPasswordCharacter(), 0);
    EXPECT_EQ (editor->findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xFF0E222C));
    EXPECT_EQ (editor->findColour (juce::TextEditor::textColourId), juce::Colour (0xFFE2E2E2));
}

TEST_F (ViewHelpWindow, TypingChangesNothing)
{
    editor->grabKeyboardFocus();
    // Puts the caret inside the text, so that backspace has a character before it and could delete
    // something if the editor were writable.
    editor->setCaretPosition (5);

    // False means the editor did not consume the key. Letter, backspace, return and paste are
    // tried one by one, and the text is compared at the end.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('x', {}, 'x')));
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0)));

    EXPECT_EQ (editor->getText(), helpText);
}

TEST_F (ViewHelpWindow, WrapsLongLinesAtTheWindowsWidth)
{
    // With word wrap the text is as wide as the editor and grows downwards;
    // without it the long line would make it wider than the window.
    EXPECT_LE (editor->getTextWidth(), editor->getWidth());

    // Taken at the initial width of 550. At 250 the same text needs more lines, so a greater
    // height shows that it was wrapped anew and not just cut off.
    const auto heightAtFullWidth = editor->getTextHeight();
    window->setSize (250, 400);
    EXPECT_LE (editor->getTextWidth(), editor->getWidth());
    EXPECT_GT (editor->getTextHeight(), heightAtFullWidth) << "the text rewraps when the window narrows";
    EXPECT_EQ (editor->getText(), helpText) << "wrapping only changes how it is shown";
}

TEST_F (ViewHelpWindow, TextAreaFillsTheWindowAtAnySize)
{
    // Windows keeps a titled window above a minimum tracking size of its own,
    // so the smallest size here stays clear of it.
    const juce::Rectangle<int> sizes[] = { { 0, 0, 550, 400 }, { 0, 0, 300, 200 }, { 0, 0, 900, 700 }, { 0, 0, 200, 150 } };

    for (const auto& size : sizes)
    {
        window->setSize (size.getWidth(), size.getHeight());
        // The expected rectangles start at 0, 0, so this checks the position too: the content
        // begins at the window's top left corner with no border around it.
        EXPECT_EQ (window->getContentComponent()->getBounds(), size) << "no limits: the window takes any size";
        EXPECT_EQ (editor->getBounds(), size);
    }
}

TEST_F (ViewHelpWindow, CloseButtonOnlyHidesIt)
{
    // Turns null if the window gets deleted. It is checked after the queue has been drained, so a
    // deletion put off to a later message would be caught, and before window is used again.
    juce::Component::SafePointer<view::HelpWindow> watched (window.get());

    window->closeButtonPressed();
    testsupport::pumpPending();

    ASSERT_NE (watched.getComponent(), nullptr);
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (editor->getText(), helpText);
}

TEST_F (ViewHelpWindow, InstallsItsOwnLookAndFeel)
{
    // The default look and feel is shared by the whole process; the cast tells whether the one
    // installed now is of this type.
    auto* installed = dynamic_cast<Orvenna_LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (installed, nullptr);
    EXPECT_EQ (&editor->getLookAndFeel(), installed);

    // The editor goes with the window and must not be touched after this line.
    window.reset();
    EXPECT_EQ (dynamic_cast<Orvenna_LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr)
        << "once its window is gone, JUCE falls back to its own default";
}

// --- the main window owns one help window at a time ---------------------------

/** Notes, when the old help window is deleted, how many other help windows exist. */
struct DeletionWitness : public juce::ComponentListener
{
    void componentBeingDeleted (juce::Component& dying) override
    {
        // Starts from zero here, while the initial -1 stands for a deletion that has not been
        // seen. A result of 0 therefore means that no other help window existed.
        helpWindowsAtDeletion = 0;
        // The dying window can still be listed on the desktop while its listeners are told, so it
        // is left out by address.
        for (auto* w : viewtest::windowsOnDesktop<view::HelpWindow>())
            if (w != &dying)
                ++helpWindowsAtDeletion;

        // Read at the moment of deletion, since a check after the swap could not tell whether the
        // default had been missing in between.
        defaultWasOurs = dynamic_cast<Orvenna_LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr;
    }

    int helpWindowsAtDeletion = -1;
    bool defaultWasOurs = false;
};

class ViewHelpFromMainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<view::MainUI> (&controller);
        ASSERT_TRUE (viewtest::waitUntilShowing (*window));
    }

    view::HelpWindow* openHelp (const juce::String& text)
    {
        // The window is looked for after the queue has been pumped, so the request has been
        // handled by then. The search goes by text: when a test uses the same text twice, the old
        // window would match as well, and the test has to rule that out itself.
        window->post (new message::HelpResponse (text));
        testsupport::pumpPending();

        for (auto* w : viewtest::windowsOnDesktop<view::HelpWindow>())
            if (auto* e = editorOf (*w); e != nullptr && e->getText() == text)
                return w;

        return nullptr;
    }

    // Declared before the window, which is given its address, so that it is destroyed after it.
    viewtest::RecordingController controller;
    std::unique_ptr<view::MainUI> window;
};

TEST_F (ViewHelpFromMainWindow, NewHelpReplacesTheOldAfterItIsBuilt)
{
    auto* first = openHelp ("first");
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (viewtest::waitUntilShowing (*first));
    // Opening the second help deletes the first, which leaves the plain pointer dangling; from
    // then on the old window may be asked about through this one alone.
    juce::Component::SafePointer<view::HelpWindow> old (first);

    DeletionWitness witness;
    first->addComponentListener (&witness);

    auto* second = openHelp ("second");
    ASSERT_NE (second, nullptr);

    EXPECT_EQ (old.getComponent(), nullptr) << "the old window is deleted";
    // One is the new window by itself: 0 would mean the old one was deleted first, and -1 that no
    // deletion was noticed.
    EXPECT_EQ (witness.helpWindowsAtDeletion, 1) << "the new window existed when the old one went";
    EXPECT_TRUE (witness.defaultWasOurs);
    EXPECT_EQ (viewtest::windowsOnDesktop<view::HelpWindow>().size(), 1u);
    EXPECT_TRUE (second->isVisible());
    EXPECT_EQ (second->getWidth(), 550);
    EXPECT_EQ (second->getHeight(), 400);
    EXPECT_NE (dynamic_cast<Orvenna_LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    EXPECT_TRUE (controller.types.empty());
}

TEST_F (ViewHelpFromMainWindow, HiddenHelpIsReplacedByAFreshOne)
{
    auto* first = openHelp ("help text");
    ASSERT_NE (first, nullptr);
    first->closeButtonPressed();
    ASSERT_FALSE (first->isVisible());
    juce::Component::SafePointer<view::HelpWindow> hidden (first);

    auto* again = openHelp ("help text");
    ASSERT_NE (again, nullptr);

    // Both calls use the same text, so this and the count of one below prove that the window found
    // is a new one and not the hidden one shown again.
    EXPECT_EQ (hidden.getComponent(), nullptr);
    EXPECT_TRUE (again->isVisible());
    EXPECT_EQ (viewtest::windowsOnDesktop<view::HelpWindow>().size(), 1u);
}

TEST_F (ViewHelpFromMainWindow, HelpGoesWithTheMainWindow)
{
    // A null result from openHelp gives a null safe pointer, and the assertion stops the test
    // there.
    juce::Component::SafePointer<view::HelpWindow> help (openHelp ("bye"));
    ASSERT_NE (help.getComponent(), nullptr);

    // The help window is not closed first: destroying its owner has to take it along and clear the
    // default look and feel.
    window.reset();

    EXPECT_EQ (help.getComponent(), nullptr);
    EXPECT_TRUE (viewtest::windowsOnDesktop<view::HelpWindow>().empty());
    EXPECT_EQ (dynamic_cast<Orvenna_LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr)
        << "no default is left pointing at a deleted look and feel";
}
} // namespace
