#include "app/Application.h"
#include "view/MainUI.h"
#include "view/ViewTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{
// The shipped program allows one instance per machine; the suite runs beside
// other updaters (the shipped program's own tests, other checkouts), which
// would make this one a second instance before initialise() is reached.
struct ApplicationBesideOthers : public Application
{
    bool moreThanOneInstanceAllowed() override { return true; }
};

// What a message delivered inside initialise() saw. Shared, not captured by
// reference: where the loop is JUCE's own, the message is still queued when
// the test ends, and a later test's loop may deliver it.
struct SeenInside
{
    bool delivered = false;
    bool initialising = false;
    bool windowShowing = false;
};

TEST (ViewApplicationStart, NoLongerInitialisingOnceTheWindowShows)
{
    ApplicationBesideOthers app;

    // Queued ahead of everything the start posts. A message loop run inside
    // initialise() would deliver it while JUCE still counts the program as
    // initialising; it then ends that loop, so the fault fails the test
    // instead of running the whole program here.
    auto inside = std::make_shared<SeenInside>();
    juce::MessageManager::callAsync ([inside]
                                     {
                                         auto* running = juce::JUCEApplicationBase::getInstance();
                                         if (running == nullptr || ! running->isInitialising())
                                             return;

                                         inside->delivered = true;
                                         inside->initialising = true;
                                         const auto windows = viewtest::windowsOnDesktop<view::MainUI>();
                                         inside->windowShowing = ! windows.empty() && windows.front()->isShowing();
                                         juce::JUCEApplicationBase::quit(); });

    // JUCE's start-up, as its main() calls it (virtual, private in
    // juce::JUCEApplication): initialise(), then whether the loop is to run.
    const bool loopToRun = static_cast<juce::JUCEApplicationBase&> (app).initialiseApp();

    EXPECT_FALSE (inside->delivered) << "a message was delivered inside initialise() (window showing: "
                                     << inside->windowShowing << ")";
    EXPECT_TRUE (loopToRun) << "JUCE would not run its message loop: a quit was asked for during the start";
    EXPECT_FALSE (app.isInitialising());

    const auto windows = viewtest::windowsOnDesktop<view::MainUI>();
    ASSERT_EQ (windows.size(), 1u);
    EXPECT_TRUE (windows.front()->isShowing());
    EXPECT_EQ (windows.front()->getName(), "Firmware Updater");

    // The program's work is still ahead of it, in the loop that JUCE runs.
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}
} // namespace
