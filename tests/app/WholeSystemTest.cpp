#include "app/Application.h"
#include "app/UpdaterParts.h"
#include "controller/Controller.h"
#include "downloader/Downloader.h"
#include "midi/Midi.h"
#include "model/FirmwareClass.h"
#include "pedal/ClockSleeper.h"
#include "pedal/SimClock.h"
#include "pedal/SimulatedPedal.h"
#include "pedal/VirtualMidiService.h"
#include "support/MessageLoop.h"
#include "support/PedalFaults.h"
#include "support/RecordingPacing.h"
#include "support/RunWaits.h"
#include "view/MainUI.h"
#include "view/Orvenna_LookAndFeel.h"
#include "view/Updater.h"
#include "view/ViewTestSupport.h"

#include <atomic>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <mutex>

using testsupport::RunWaits;

namespace
{
// Windows has no hang-up signal; the signal rows are skipped there.
#ifdef SIGHUP
constexpr int hangUpSignal = SIGHUP;
#else
// Keeps the ending table compiling where the macro is missing. On Windows the signal branch skips
// the test before std::raise could use the value.
constexpr int hangUpSignal = 1;
#endif

// Both texts are compared with the status label by plain equality, so a change of wording in the
// panel, even of one full stop, has to be made here too. Otherwise outcomeShown() stays false and
// the waits run into their time limit.
const juce::String successText = "Status: Firmware upgrade successful";
const juce::String failureText = "Status: Firmware upgrade failed. Please try again by closing FW Updater and then rerun";

/** Catches JUCE's log, where a thread killed by force would be reported. */
struct LogCapture : public juce::Logger
{
    // The current logger is one global pointer, and the destructor sets it to null instead of
    // restoring an earlier one. Two captures therefore must not overlap. A capture has to be
    // declared before the WholeSystem it listens to, so that it is still installed while the parts
    // are released.
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

bool onMessageThread()
{
    return juce::MessageManager::getInstance()->isThisTheMessageThread();
}

/**
    Where the updater waited and used the ports, by thread: every sleep of the
    link, every wait of the downloader's pacing, and every port opened,
    started, stopped or sent to, each noted with whether the message thread
    made it. The longest stretch of simulated time the message thread spent
    in sleeps one after another is kept too: nothing else moves the clock
    while that thread is inside a sleep, so that is how long the window
    would have stood still. Recording stops at teardown, which closes the
    ports on whichever thread destroys the link.
*/
struct ThreadWatch
{
    void note (const char* what, int ms = 0, juce::int64 startedAtMs = -1)
    {
        if (! recording || ! onMessageThread())
            return;

        const std::lock_guard<std::mutex> guard (lock);
        onMessage.add (juce::String (what) + (ms > 0 ? " " + juce::String (ms) + " ms" : juce::String()));

        if (startedAtMs >= 0)
        {
            const auto phase = phaseNow ? phaseNow() : juce::String ("any");
            currentBlockMs = startedAtMs == lastEndMs && phase == lastPhase ? currentBlockMs + ms : ms;
            lastEndMs = startedAtMs + ms;
            lastPhase = phase;
            longestBlockMs = juce::jmax (longestBlockMs, currentBlockMs);
            auto& longestInPhase = longestByPhase[phase.toStdString()];
            longestInPhase = juce::jmax (longestInPhase, currentBlockMs);
        }
    }

    /** The longest block in each phase that had one, as "phase: ms". */
    juce::StringArray longestBlockByPhase() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        juce::StringArray result;
        for (const auto& [phase, ms] : longestByPhase)
            result.add (juce::String (phase) + ": " + juce::String (ms));
        return result;
    }

    juce::StringArray messageThreadUses() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return onMessage;
    }

    juce::int64 longestMessageThreadBlockMs() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return longestBlockMs;
    }

    std::atomic<bool> recording { true };
    // Names the phase of the run a block belongs to; set before the start.
    std::function<juce::String()> phaseNow;

private:
    mutable std::mutex lock;
    juce::StringArray onMessage; // lock
    juce::int64 lastEndMs = -1, currentBlockMs = 0, longestBlockMs = 0; // lock
    juce::String lastPhase; // lock
    std::map<std::string, juce::int64> longestByPhase; // lock
};

/** The link's sleeper, noting its callers. */
struct WatchedSleeper : public midi::Sleeper
{
    WatchedSleeper (pedal::ClockSleeper& innerToUse, pedal::SimClock& clockToRead, ThreadWatch& watchToTell)
        : inner (innerToUse)
        , clock (clockToRead)
        , watch (watchToTell) {}

    void sleep (int ms) override
    {
        watch.note ("sleep", ms, clock.now());
        inner.sleep (ms);
    }

    pedal::ClockSleeper& inner;
    pedal::SimClock& clock;
    ThreadWatch& watch;
};

/** The downloader's pacing, noting its callers. */
struct WatchedPacing : public testsupport::RecordingPacing
{
    explicit WatchedPacing (ThreadWatch& watchToTell)
        : watch (watchToTell) {}

    bool pauseFrom (double since, int milliseconds, const juce::Thread* worker) override
    {
        watch.note ("pacing wait", milliseconds, static_cast<juce::int64> (currentTimeMs()));
        return RecordingPacing::pauseFrom (since, milliseconds, worker);
    }

    ThreadWatch& watch;
};

/** The in-process MIDI service as the link sees it, noting who opens,
    starts, stops and sends. */
struct WatchedPorts : public midi::MidiPortService
{
    WatchedPorts (midi::MidiPortService& innerToUse, ThreadWatch& watchToTell)
        : inner (innerToUse)
        , watch (watchToTell) {}

    struct Input : public midi::MidiInputPort
    {
        Input (std::unique_ptr<midi::MidiInputPort> p, ThreadWatch& w)
            : port (std::move (p))
            , watch (w) {}
        ~Input() override { watch.note ("input closed"); }
        void start() override
        {
            watch.note ("input started");
            port->start();
        }
        void stop() override
        {
            watch.note ("input stopped");
            port->stop();
        }
        juce::String getName() const override { return port->getName(); }

        std::unique_ptr<midi::MidiInputPort> port;
        ThreadWatch& watch;
    };

    struct Output : public midi::MidiOutputPort
    {
        Output (std::unique_ptr<midi::MidiOutputPort> p, ThreadWatch& w)
            : port (std::move (p))
            , watch (w) {}
        void sendMessageNow (const juce::MidiMessage& message) override
        {
            watch.note ("send");
            port->sendMessageNow (message);
        }

        std::unique_ptr<midi::MidiOutputPort> port;
        ThreadWatch& watch;
    };

    // JUCE's MIDI clients are not safe to use from two threads at once, and
    // the link thread searches while the lists are watched: the window's
    // thread never reads them.
    juce::Array<juce::MidiDeviceInfo> getInputDevices() override
    {
        watch.note ("input list");
        return inner.getInputDevices();
    }
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override
    {
        watch.note ("output list");
        return inner.getOutputDevices();
    }

    juce::String getDeviceOf (const juce::MidiDeviceInfo& port) const override { return inner.getDeviceOf (port); }
    juce::String getServiceProblem() const override { return inner.getServiceProblem(); }
    juce::String getPlaceOf (const juce::MidiDeviceInfo& port) const override { return inner.getPlaceOf (port); }

    std::unique_ptr<midi::MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        watch.note ("input opened");
        auto port = inner.openInput (identifier, callback);
        return port == nullptr ? nullptr : std::make_unique<Input> (std::move (port), watch);
    }

    std::unique_ptr<midi::MidiOutputPort> openOutput (const juce::String& identifier) override
    {
        watch.note ("output opened");
        auto port = inner.openOutput (identifier);
        return port == nullptr ? nullptr : std::make_unique<Output> (std::move (port), watch);
    }

    midi::MidiPortService& inner;
    ThreadWatch& watch;
};

/**
    The whole updater, wired exactly as the application wires it, with the
    simulated pedal on the in-process MIDI service and simulated time in
    place of JUCE's ports and the real clock. The link goes through the
    watching sleeper and ports, the downloader through the watching pacing.
    pairsAhead loopback pairs ("Midi Through Port-N") come before the pedal
    in the order of the ports.
*/
struct WholeSystem
{
    explicit WholeSystem (pedal::PedalOptions options = {}, int pairsAhead = 0)
    {
        for (int i = 0; i < pairsAhead; ++i)
            service.addLoopback ("Midi Through Port-" + juce::String (i));

        pedal = std::make_unique<pedal::SimulatedPedal> (service, options);
        pacing.now = [this]
        { return static_cast<double> (clock.now()); };
        pacing.advance = [this] (int ms)
        { clock.advance (ms); };
    }

    ~WholeSystem()
    {
        release();
    }

    /** Tears the updater down as the application does; the teardown's own
        port closing is not recorded. */
    void release()
    {
        watch.recording = false;
        parts.release();
    }

    void start (bool autoUpdate, bool withWindow = true)
    {
        watch.phaseNow = [this]
        {
            switch (parts.downloader != nullptr ? parts.downloader->getState() : downloader::Downloader::Stopped)
            {
                case downloader::Downloader::Stopped:
                    return juce::String ("search");
                case downloader::Downloader::Reconnect:
                    return juce::String ("reconnect");
                case downloader::Downloader::VerifyRevision:
                    return juce::String ("revision");
                default:
                    return juce::String ("transfer");
            }
        };
        parts.create (autoUpdate, std::make_unique<midi::Midi> (watchedPorts, watchedSleeper), &pacing, withWindow);
        if (recordInSimulatedTime)
            parts.controller->setClock ([this]
                                        { return static_cast<double> (clock.now()); });
        parts.controller->setQuitHandler ([this]
                                          { quitRequested = true; });
        parts.controller->setRecordSink ([this] (const juce::String& line)
                                         { record.add (line); });
        parts.start();
    }

    // Needs a started system with a window. jassert checks the cast in debug builds only, so a
    // different content component shows up clearly only there.
    view::Updater& panel() const
    {
        auto* updater = dynamic_cast<view::Updater*> (parts.mainUI->getContentComponent());
        jassert (updater != nullptr);
        return *updater;
    }

    // Matches the text a label has at this moment, so "Device:" finds both "Device: " and "Device:
    // Rova38 boot". Only direct children of the panel are searched, the first match wins, and null
    // means none. Tests look the device label up once and keep the pointer while its text changes.
    juce::Label* label (const juce::String& prefix) const
    {
        for (auto* child : panel().getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                if (l->getText().startsWith (prefix))
                    return l;
        return nullptr;
    }

    // Returns an empty string when no label starts with "Status:". The hot-plug row without a
    // pedal counts on that: it expects "" at the start.
    juce::String status() const
    {
        auto* l = label ("Status:");
        return l != nullptr ? l->getText() : juce::String();
    }

    // The button is known by its exact, case-sensitive text "update"; a renamed button gives null
    // here.
    juce::TextButton* updateButton() const
    {
        for (auto* child : panel().getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child))
                if (b->getButtonText() == "update")
                    return b;
        return nullptr;
    }

    bool outcomeShown() const
    {
        return status() == successText || status() == failureText;
    }

    /** Waits until the outcome is on screen and the worker has stopped. */
    void waitForOutcome()
    {
        // The text alone is not enough, because the worker may still be on its way out when it
        // appears. A failed ASSERT in this helper leaves only the helper, so the calling test goes
        // on to its own expectations and fails there as well.
        ASSERT_TRUE (testsupport::pumpUntil ([this]
                                             { return outcomeShown() && ! parts.downloader->isThreadRunning(); },
                                             60000))
            << status();
        testsupport::pumpPending();
    }

    /** Waits for the controller to ask for the quit, then delivers what was
        queued before it, as the application's own loop does before it ends.
        The panel hears of the outcome through the main window, a hop behind
        the controller, so the quit can be asked for while the final text and
        the full bar are still on their way to the panel. */
    bool waitForQuit (int timeoutMs = 60000)
    {
        // Returns false on a timeout, without the final pump, so that the caller can put the call
        // inside its own ASSERT and stop there.
        if (! testsupport::pumpUntil ([this]
                                      { return quitRequested; },
                                      timeoutMs))
            return false;

        testsupport::pumpPending();
        return true;
    }

    pedal::SimClock clock { pedal::SimClock::Mode::simulated };
    pedal::VirtualMidiService service { clock };
    pedal::ClockSleeper sleeper { clock };
    ThreadWatch watch;
    WatchedSleeper watchedSleeper { sleeper, clock, watch };
    WatchedPorts watchedPorts { service, watch };
    std::unique_ptr<pedal::SimulatedPedal> pedal;
    WatchedPacing pacing { watch };
    // The record's times, and the run's bound, on the simulated clock.
    bool recordInSimulatedTime = false;
    UpdaterParts parts;
    bool quitRequested = false;
    juce::StringArray record;
};

// MemoryBlock copies the bytes, which lets the firmware object go out of scope here.
juce::MemoryBlock shippedImage()
{
    const FirmwareClass firmware;
    return { firmware.getData(), firmware.getSize() };
}

// Gives the bytes the pedal reports as received in the same type as shippedImage(), so one
// EXPECT_EQ compares length and content together.
juce::MemoryBlock flashedImage (const pedal::SimulatedPedal& pedal)
{
    const auto bytes = pedal.getReport().imageBytes();
    return { bytes.data(), bytes.size() };
}

//==============================================================================
TEST (AppWholeSystem, InteractiveRunStartedByTheUpdateButton)
{
    WholeSystem system;
    system.start (false);

    auto* device = system.label ("Device:");
    ASSERT_NE (device, nullptr);
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return device->getText() == "Device: Rova38 boot"; }));

    auto* button = system.updateButton();
    ASSERT_NE (button, nullptr);
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return button->isEnabled(); }));
    // triggerClick() only posts the click, so the run has not begun when it returns. The pumping
    // in waitForOutcome() delivers it.
    button->triggerClick();

    system.waitForOutcome();

    EXPECT_EQ (system.status(), successText);
    // An exact comparison of doubles is meant here: the bar has to be set to 1.0 itself, not to a
    // sum of steps that comes close.
    EXPECT_EQ (system.panel().getProgress(), 1.0);
    EXPECT_FALSE (button->isEnabled());
    EXPECT_EQ (system.parts.controller->getExitStatus(), 0);
    EXPECT_FALSE (system.quitRequested) << "an interactive run stays open";
    EXPECT_EQ (flashedImage (*system.pedal), shippedImage());
    EXPECT_EQ (system.pedal->getRevision(), 268578817);
}

TEST (AppWholeSystem, AutoUpdateRunEndsByItself)
{
    WholeSystem system;
    system.start (true);

    ASSERT_TRUE (system.waitForQuit()) << system.status();
    EXPECT_EQ (system.status(), successText);
    EXPECT_EQ (system.panel().getProgress(), 1.0);
    EXPECT_EQ (system.parts.controller->getExitStatus(), 0);
    EXPECT_EQ (flashedImage (*system.pedal), shippedImage());

    // 100 ms between packages in this mode.
    const auto waits = system.pacing.getWorkerWaits();
    ASSERT_GT (waits.size(), RunWaits::at (RunWaits::firstReconnect));
    EXPECT_EQ (std::vector<int> (waits.begin() + RunWaits::firstGap, waits.begin() + RunWaits::firstReconnect), std::vector<int> (539, 100));

    ASSERT_FALSE (system.record.isEmpty());
    EXPECT_TRUE (system.record[system.record.size() - 1].endsWith ("result: success")) << system.record.joinIntoString ("\n");
}

TEST (AppWholeSystem, AutoUpdateWithoutAWindowRunsTheSameAndRecordsEveryStep)
{
    WholeSystem system;
    system.start (true, false);
    ASSERT_EQ (system.parts.mainUI, nullptr);

    ASSERT_TRUE (system.waitForQuit());
    EXPECT_EQ (system.parts.controller->getExitStatus(), 0);
    EXPECT_EQ (flashedImage (*system.pedal), shippedImage());
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0) << "no window at all";

    // Each step once, in order, then the result; the times are left out.
    juce::StringArray steps;
    for (const auto& line : system.record)
        steps.add (line.fromFirstOccurrenceOf (" s: ", false, false));

    EXPECT_EQ (steps,
               juce::StringArray ({ "pedal found: Rova38 boot",
                                    "erasing",
                                    "sending: 0 %",
                                    "sending: 10 %",
                                    "sending: 20 %",
                                    "sending: 30 %",
                                    "sending: 40 %",
                                    "sending: 50 %",
                                    "sending: 60 %",
                                    "sending: 70 %",
                                    "sending: 80 %",
                                    "sending: 90 %",
                                    "sending: 100 %",
                                    "restarting",
                                    "pedal found again",
                                    "revision read: 268578817",
                                    "result: success" }));
}

struct RecordedFaultCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its suite.
    const char* name;
    pedal::PedalOptions options;
    const char* result;
};

// GoogleTest finds this through the namespace of the type. Without it, a failing case would be
// printed as the raw bytes of the struct.
void PrintTo (const RecordedFaultCase& c, std::ostream* os) { *os << c.name; }

class AppWholeSystemRecordedFault : public ::testing::TestWithParam<RecordedFaultCase>
{
};

TEST_P (AppWholeSystemRecordedFault, EndsByItselfAndSaysWhy)
{
    // Runs without a window, so the record is the one place where the reason can be read. A failed
    // automatic run also has to ask for the quit; otherwise a script that started it would wait
    // forever.
    WholeSystem system (GetParam().options);
    system.start (true, false);

    ASSERT_TRUE (system.waitForQuit()) << system.record.joinIntoString ("\n");
    EXPECT_EQ (system.parts.controller->getExitStatus(), -1);
    ASSERT_FALSE (system.record.isEmpty());
    EXPECT_TRUE (system.record[system.record.size() - 1].endsWith (GetParam().result)) << system.record.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (App,
                          AppWholeSystemRecordedFault,
                          ::testing::Values (
                              RecordedFaultCase { "not_in_boot_loader", []
                                                  {
                                                      // Options are filled in by a lambda that is called
                                                      // on the spot, so a row names just the field that
                                                      // differs from the defaults.
                                                      pedal::PedalOptions o;
                                                      o.startInBootLoader = false;
                                                      return o;
                                                  }(),
                                                  "result: failure: pedal not in its boot loader" },
                              RecordedFaultCase { "revision_of_all_ones", []
                                                  {
                                                      pedal::PedalOptions o;
                                                      // -1 has every bit set. The row expects this to be
                                                      // reported as an unreadable revision, not as one
                                                      // that differs from the wanted number.
                                                      o.revisionAfterFlash = -1;
                                                      return o;
                                                  }(),
                                                  "result: failure: revision unreadable" },
                              RecordedFaultCase { "never_back", testsupport::PedalFaults::neverBack(), "result: failure: pedal did not come back" },
                              RecordedFaultCase { "wrong_revision", testsupport::PedalFaults::wrongRevision(), "result: failure: revision differs (got 268578816, want 268578817)" }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (AppWholeSystem, AutoUpdateWithoutPedalEndsWithFailureStatus)
{
    WholeSystem system;
    // Unplugged before the start, so that the very first search finds nothing. An automatic run
    // must then give up with -1 instead of waiting for a pedal.
    system.pedal->unplug();
    system.start (true);

    ASSERT_TRUE (system.waitForQuit());
    EXPECT_EQ (system.label ("Device:")->getText(), "Device: Not found");
    EXPECT_EQ (system.parts.controller->getExitStatus(), -1);
    EXPECT_FALSE (system.parts.downloader->isWatchingPorts()) << "only an interactive window waits for a pedal";
}

//==============================================================================
/**
    Pedals that come and go while the window waits for one. Time passes in
    whole seconds on the simulated clock, each second ending with the
    comparison of the port lists that the port watcher's timer makes.
*/
struct HotPlugCase
{
    const char* name;
    bool pedalAtStart;
    // Has no effect when pedalAtStart is false, since that pedal is unplugged before the window
    // opens.
    bool inBootLoaderAtStart;
    juce::String deviceAtStart;
    juce::String statusAtStart;
    bool enabledAtStart;
    int unplugAtSecond; // the pedal of the start pulled out; 0: never
    // The loop in the test covers the seconds before this one. With unplugAtSecond 2 and a value
    // of 4, second 1 changes nothing, the window shows no pedal in seconds 2 and 3, and the new
    // pedal arrives for second 4.
    int bootPedalAtSecond; // then a pedal in its boot loader plugged in
};

void PrintTo (const HotPlugCase& c, std::ostream* os)
{
    *os << c.name;
}

const juce::String notInBootText = "Status: Device is not in boot mode";

class AppWholeSystemHotPlug : public ::testing::TestWithParam<HotPlugCase>
{
};

TEST_P (AppWholeSystemHotPlug, WindowFollowsThePortsUntilTheRunStarts)
{
    const auto& c = GetParam();
    pedal::PedalOptions options;
    options.startInBootLoader = c.inBootLoaderAtStart;
    WholeSystem system (options);

    if (! c.pedalAtStart)
        system.pedal->unplug();

    system.start (false);

    auto* device = system.label ("Device:");
    auto* button = system.updateButton();
    ASSERT_NE (device, nullptr);
    ASSERT_NE (button, nullptr);
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return device->getText() == c.deviceAtStart; }))
        << device->getText();
    testsupport::pumpPending();
    EXPECT_EQ (button->isEnabled(), c.enabledAtStart);
    EXPECT_EQ (system.status(), c.statusAtStart);
    EXPECT_TRUE (system.parts.downloader->isWatchingPorts());

    const auto oneSecond = [&]
    {
        system.clock.advance (downloader::PortWatcher::checkIntervalMs);
        ASSERT_TRUE (system.parts.downloader->checkPorts()) << "the link thread made no check";
    };

    for (int second = 1; second < c.bootPedalAtSecond; ++second)
    {
        if (second == c.unplugAtSecond)
            system.pedal->unplug();

        oneSecond();

        if (second >= c.unplugAtSecond && c.unplugAtSecond > 0)
        {
            ASSERT_TRUE (testsupport::pumpUntil ([&]
                                                 { return device->getText() == "Device: Not found"; }))
                << "second " << second << ": " << device->getText();
        }
        else
        {
            testsupport::pumpPending();
            EXPECT_EQ (device->getText(), c.deviceAtStart) << "second " << second;
        }

        testsupport::pumpPending();
        EXPECT_EQ (button->isEnabled(), c.enabledAtStart && (c.unplugAtSecond == 0 || second < c.unplugAtSecond))
            << "second " << second;
    }

    system.pedal = std::make_unique<pedal::SimulatedPedal> (system.service);
    oneSecond();

    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return device->getText() == "Device: Rova38 boot" && button->isEnabled(); }))
        << device->getText();
    EXPECT_NE (system.status(), notInBootText);

    // With nothing plugged in or out, the seconds that follow search nothing.
    oneSecond();
    oneSecond();
    testsupport::pumpPending();
    EXPECT_EQ (system.pedal->getReport().identifyRequests, 1);
    EXPECT_TRUE (button->isEnabled());

    // Every search the plugging set off ran off the window's thread.
    EXPECT_TRUE (system.watch.messageThreadUses().isEmpty()) << system.watch.messageThreadUses().joinIntoString (", ");
    RecordProperty ("longestMessageThreadBlockMs", static_cast<int> (system.watch.longestMessageThreadBlockMs()));

    button->triggerClick();
    system.waitForOutcome();

    EXPECT_EQ (system.status(), successText);
    EXPECT_EQ (system.parts.controller->getExitStatus(), 0);
    EXPECT_EQ (flashedImage (*system.pedal), shippedImage());
    EXPECT_EQ (system.pedal->getRevision(), 268578817);
    EXPECT_FALSE (system.parts.downloader->isWatchingPorts());

    // The pedal has come back under its application's name: the window
    // keeps the outcome and the device it updated.
    oneSecond();
    testsupport::pumpPending();
    EXPECT_EQ (system.status(), successText);
    EXPECT_EQ (device->getText(), "Device: Rova38 boot");
    EXPECT_FALSE (button->isEnabled());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (App,
                          AppWholeSystemHotPlug,
                          ::testing::Values (
                              HotPlugCase { "no_pedal_at_start", false, true, "Device: Not found", "", false, 0, 3 },
                              HotPlugCase { "not_in_boot_loader_at_start", true, false, "Device: Rova38", notInBootText, false, 2, 4 },
                              HotPlugCase { "unplugged_before_the_press", true, true, "Device: Rova38 boot", "", true, 2, 4 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
// clang-format on

/* The port names a Windows updater meets. Windows itself numbers a second
   device of the same name ("2- Rova38 boot") and its classic MIDI API cuts
   every name to 31 characters; JUCE then adds "-2" to names that are still
   listed twice. Wine shows a sequencer port as "client - port" where that
   fits in 31 characters, else as the port's name alone. Input and output get
   the same treatment, so the pedal's pair still has one name; the lists below
   are as the updater gets them from JUCE. */
struct DeviceListCase
{
    const char* name;
    /** Devices listed ahead of the pedal (input name, output name; "" for
        none): plain devices that never answer. */
    std::vector<std::pair<const char*, const char*>> quietDevices;
    /** Another Rova38 ahead of ours, on a MIDI id of its own, under this name (none if empty). */
    juce::String otherPedalName;
    // Serves twice: as the port name of our pedal and as the text expected behind "Device: ".
    juce::String pedalName;
    bool updateOffered;
};

void PrintTo (const DeviceListCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppWholeSystemDeviceNames : public ::testing::TestWithParam<DeviceListCase>
{
};

TEST_P (AppWholeSystemDeviceNames, PedalIsPairedByItsListedNameAndBootIsSeen)
{
    const auto& param = GetParam();
    WholeSystem system;
    // Removes the pedal that WholeSystem plugged in, so that the list can be built in a chosen
    // order: the loopback, the quiet devices, the other pedal and ours last. The search then has
    // to get past all of them.
    system.pedal.reset();
    system.service.addLoopback ("Midi Through Port-0");

    for (const auto& [input, output] : param.quietDevices)
        system.service.addDevice (input, output, {});

    // Declared after system and so destroyed before it, which matters because this pedal uses the
    // service that system owns.
    std::unique_ptr<pedal::SimulatedPedal> other;

    if (param.otherPedalName.isNotEmpty())
    {
        pedal::PedalOptions o;
        o.bootName = param.otherPedalName;
        // A MIDI id that differs from the one our pedal keeps by default. It is the id, not the
        // listed name, that has to tell the two pedals apart.
        o.midiId = 0x0042;
        other = std::make_unique<pedal::SimulatedPedal> (system.service, o);
    }

    pedal::PedalOptions ours;
    ours.bootName = param.pedalName;
    system.pedal = std::make_unique<pedal::SimulatedPedal> (system.service, ours);
    system.start (false);

    auto* device = system.label ("Device:");
    ASSERT_NE (device, nullptr);
    // Waits for any text behind the prefix, not for the expected one. A wrong choice of device
    // then fails at once with both names shown, instead of as a timeout.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return device->getText() != "Device: "; }));
    testsupport::pumpPending();

    EXPECT_EQ (device->getText(), "Device: " + param.pedalName);
    EXPECT_EQ (system.pedal->getReport().identifyRequests, 1);
    EXPECT_EQ (system.updateButton()->isEnabled(), param.updateOffered);

    if (other != nullptr)
    {
        EXPECT_EQ (other->getReport().identifyRequests, 1) << "asked first, and passed over for its MIDI id";
    }
}

// The cut names are all exactly 31 characters long. In the numbered one the three characters of
// "2- " push "USB" off the end, but "boot" is still inside, so the update is offered. The last row
// keeps only "bo" and must not offer it.
INSTANTIATE_TEST_SUITE_P (
    App,
    AppWholeSystemDeviceNames,
    ::testing::Values (
        DeviceListCase { "wine_client_and_port", { { "VirMIDI 0-0", "VirMIDI 0-0" }, { "VirMIDI 0-1", "VirMIDI 0-1" } }, {}, "JUCE - Rova38 boot", true },
        DeviceListCase { "windows_second_identical_device", {}, "Rova38 boot", "2- Rova38 boot", true },
        DeviceListCase { "juce_numbers_a_name_listed_twice", {}, "Rova38 boot", "Rova38 boot-2", true },
        // "Orvenna Rova38 boot loader (USB-MIDI)" and the same with "2- " ahead, cut to 31 characters.
        DeviceListCase { "windows_cuts_a_long_name", { { "", "Microsoft GS Wavetable Synth" } }, {}, "Orvenna Rova38 boot loader (USB", true },
        DeviceListCase { "windows_numbers_then_cuts", {}, "Orvenna Rova38 boot loader (USB", "2- Orvenna Rova38 boot loader (", true },
        // A name whose "boot" lies past the cut: found, but not offered for an update.
        DeviceListCase { "boot_cut_away", {}, {}, "Orvenna Rova38 Pedal Updater bo", false }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST (AppWholeSystem, PedalThatKeepsItsNumberedPortsThroughTheRestartIsFoundAgain)
{
    pedal::PedalOptions options;
    options.bootName = "2- Rova38 boot";
    // The ports keep their name across the restart, so no new name appears that could tell the
    // updater the pedal is back.
    options.keepPortsThroughRestart = true;
    WholeSystem system (options);
    system.start (true);

    ASSERT_TRUE (system.waitForQuit()) << system.status();
    EXPECT_EQ (system.status(), successText);
    EXPECT_EQ (system.parts.controller->getExitStatus(), 0);
    // Confirms the condition the test is about: the port name really is the same after the update
    // as before it.
    EXPECT_EQ (system.pedal->getPortName(), "2- Rova38 boot");
    EXPECT_EQ (system.pedal->getRevision(), 268578817);
    EXPECT_GE (system.pedal->getReport().revisionRequests, 1);
}

//==============================================================================
struct FaultCase
{
    const char* name;
    pedal::PedalOptions options;
};

class AppWholeSystemFault : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P (AppWholeSystemFault, EndsInFailureNeverSuccess)
{
    // Each mode gets a system of its own, released at the end of its turn, so nothing carries over
    // from the interactive run to the automatic one. The trace names the mode in a failure
    // message.
    for (const bool autoUpdate : { false, true })
    {
        SCOPED_TRACE (autoUpdate ? "autoupdate" : "interactive");
        WholeSystem system (GetParam().options);
        system.start (autoUpdate);

        if (! autoUpdate)
        {
            ASSERT_TRUE (testsupport::pumpUntil ([&]
                                                 { return system.updateButton()->isEnabled(); }));
            system.updateButton()->triggerClick();
        }

        // This wait accepts either outcome text. The one that follows insists on failure and, in
        // automatic mode, on the quit request as well.
        system.waitForOutcome();

        // The revision retries may still be going on; let them end.
        ASSERT_TRUE (testsupport::pumpUntil ([&]
                                             { return system.status() == failureText && (! autoUpdate || system.quitRequested); },
                                             60000));
        testsupport::pumpPending();

        EXPECT_EQ (system.status(), failureText);
        EXPECT_EQ (system.parts.controller->getExitStatus(), -1);
        EXPECT_NE (system.panel().getProgress(), 1.0) << "only a verified update shows exactly 1.0";
        // An interactive run that fails stays open to show its message; only the automatic one
        // asks for the quit.
        EXPECT_EQ (autoUpdate, system.quitRequested);
    }
}

INSTANTIATE_TEST_SUITE_P (App,
                          AppWholeSystemFault,
                          ::testing::Values (FaultCase { "never_back", testsupport::PedalFaults::neverBack() },
                                             FaultCase { "wrong_revision", testsupport::PedalFaults::wrongRevision() },
                                             FaultCase { "lost_package", testsupport::PedalFaults::lostPackage (77) }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
struct ClosePhase
{
    const char* name;
    // The worker wait at which the pacing stops the worker and sets its holding flag, which the
    // test waits for before it closes the window.
    int holdAtWait;
    pedal::PedalOptions options;
};

class AppWholeSystemClose : public ::testing::TestWithParam<ClosePhase>
{
};

TEST_P (AppWholeSystemClose, ClosingTheWindowMidRunEndsPromptly)
{
    // Declared before system, so that it still listens while the parts are taken down.
    LogCapture log;
    WholeSystem system (GetParam().options);
    // Set before start(), so that the value is in place before the worker makes its first wait.
    system.pacing.holdAt = GetParam().holdAtWait;
    system.start (false);

    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return system.updateButton()->isEnabled(); }));
    system.updateButton()->triggerClick();
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return system.pacing.holding.load(); },
                                         60000));

    // A run in interactive mode asks before it is cut off; the time counts
    // from the user's answer.
    system.parts.mainUI->closeButtonPressed();
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return system.parts.mainUI->getCloseQuestion() != nullptr; }));
    auto* stop = viewtest::findChild<juce::TextButton> (*system.parts.mainUI->getCloseQuestion(), [] (juce::TextButton& b)
                                                        { return b.getButtonText() == "Stop and close"; });
    ASSERT_NE (stop, nullptr);

    // Real time, not the simulated clock: the question is how long a user would wait after the
    // answer. The worker is still held at this moment, and nothing in the test lets it go on, so
    // the close has to reach a worker that is waiting.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    stop->triggerClick();
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return system.quitRequested; }));
    // Released inside the measured time, and before the log is read. JUCE writes its line about
    // killing a thread when stopping one takes too long, and that would happen by now.
    system.parts.release();
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    RecordProperty ("answerToReleasedMs", static_cast<int> (took));

    EXPECT_LT (took, 3000.0);
    EXPECT_FALSE (log.lines.joinIntoString ("\n").contains ("killing thread by force"));
}

INSTANTIATE_TEST_SUITE_P (App,
                          AppWholeSystemClose,
                          ::testing::Values (ClosePhase { "erase_wait", 5, {} },
                                             ClosePhase { "packages", 300, {} },
                                             ClosePhase { "reconnect", RunWaits::firstReconnect + 5, testsupport::PedalFaults::neverBack() },
                                             ClosePhase { "revision_checks", RunWaits::firstReconnect + 3, testsupport::PedalFaults::silentAfterRestart() }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
// Every way a run can end, in both modes: the exit code the process would
// give, and whether the pedal has its new firmware.
enum class Ending
{
    verified, // auto: ends by itself; interactive: closed after the outcome
    closedBeforeRun, // the window manager closes the window with no run begun
    closedMidRun, // ... while the worker is held in the wait given below
    closeDialogStop, // ... and the user answers the question with "Stop and close"
    closeDialogKeep, // ... and the user keeps updating (Return), closing after the outcome
    signalMidRun, // SIGTERM, SIGINT or SIGHUP while the worker is held
    // The same signals with no run begun, which counts as a normal close and expects exit status
    // 0.
    signalBeforeRun,
    endsInFailure // the pedal never comes back; auto ends by itself
};

// Worker waits to hold the run in: the 300th package, the third revision check.
constexpr int inTransfer = 40 + 300;
constexpr int inRevisionChecks = RunWaits::firstReconnect + 3;

struct EndingCase
{
    const char* name;
    bool autoUpdate;
    Ending ending;
    // 0 for a verified update and for an interactive window that is ended before any run; -1 for
    // all the other rows, whatever the pedal holds by then.
    int exitStatus;
    // Independent of the exit status: a run cut off during the revision checks leaves new firmware
    // on the pedal but still ends with -1.
    bool flashed;
    // Negative means no hold, and the test then does not wait for one.
    int holdAt = -1;
    pedal::PedalOptions options = {};
    int signal = 0;
};

void PrintTo (const EndingCase& c, std::ostream* os) { *os << c.name; }

class AppWholeSystemEnding : public ::testing::TestWithParam<EndingCase>
{
protected:
    /** As the window manager's close request reaches the window. */
    static void closeWindow (WholeSystem& system)
    {
        // The peer exists only while the window is on the desktop, which is why the test waits for
        // the window to show first. A failed ASSERT here ends just this helper.
        auto* peer = system.parts.mainUI->getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleUserClosingWindow();
    }

    static juce::AlertWindow* closeQuestion()
    {
        // Searches the desktop instead of asking the main window, so it also finds a question that
        // outlived the window it belonged to. Null means none is open.
        const auto shown = viewtest::windowsOnDesktop<juce::AlertWindow>();
        return shown.empty() ? nullptr : shown.front();
    }

    static juce::AlertWindow* waitForCloseQuestion()
    {
        juce::AlertWindow* question = nullptr;
        // The condition stores what it finds, so the pointer is ready when the pumping stops. The
        // result of pumpUntil is dropped; callers check the pointer, which stays null if no
        // question appears.
        testsupport::pumpUntil ([&question]
                                { return (question = closeQuestion()) != nullptr && question->isShowing(); });
        return question;
    }

    static juce::TextButton* button (juce::AlertWindow& question, const juce::String& text)
    {
        return viewtest::findChild<juce::TextButton> (question, [&text] (juce::TextButton& b)
                                                      { return b.getButtonText() == text; });
    }
};

TEST_P (AppWholeSystemEnding, ExitCodeAndPedalTellTheSameStory)
{
    const auto& c = GetParam();
    WholeSystem system (c.options);
    system.pacing.holdAt = c.holdAt;

    system.start (c.autoUpdate);
    ASSERT_TRUE (viewtest::waitUntilShowing (*system.parts.mainUI));
    // The prefix fits "Rova38" as well as "Rova38 boot", so the row with a pedal outside its boot
    // loader passes this point too. Waiting here means the first search is over before anything is
    // closed or signalled.
    ASSERT_TRUE (testsupport::pumpUntil ([&system]
                                         { return system.label ("Device:")->getText().startsWith ("Device: Rova38"); }));

    const bool runs = c.ending != Ending::closedBeforeRun && c.ending != Ending::signalBeforeRun;
    if (! c.autoUpdate && runs)
    {
        ASSERT_TRUE (testsupport::pumpUntil ([&system]
                                             { return system.updateButton()->isEnabled(); }));
        system.updateButton()->triggerClick();
    }

    // Closing or raising a signal before the worker is held would hit the run at a random point,
    // and the expected flashed value would no longer be certain.
    if (system.pacing.holdAt >= 0)
    {
        ASSERT_TRUE (testsupport::pumpUntil ([&system]
                                             { return system.pacing.holding.load(); },
                                             60000));
    }

    switch (c.ending)
    {
        case Ending::verified:
        case Ending::endsInFailure:
            // An automatic run asks for the quit itself, so only the interactive rows need the
            // window closed here.
            if (! c.autoUpdate)
            {
                system.waitForOutcome();
                closeWindow (system);
                EXPECT_EQ (closeQuestion(), nullptr) << "nothing to ask once the run is over";
            }
            break;

        case Ending::closedBeforeRun:
        case Ending::closedMidRun:
            closeWindow (system);
            // Looks right after the close request. A question that opened later would be caught by
            // the same check after waitForQuit().
            EXPECT_EQ (closeQuestion(), nullptr) << "only a run in interactive mode asks first";
            break;

        case Ending::closeDialogStop:
        {
            closeWindow (system);
            auto* question = waitForCloseQuestion();
            ASSERT_NE (question, nullptr) << "closing mid-run asks first";
            EXPECT_NE (dynamic_cast<Orvenna_LookAndFeel*> (&question->getLookAndFeel()), nullptr);
            EXPECT_NE (button (*question, "Keep updating"), nullptr);
            // Gives a quit that was wrongly queued the chance to arrive before the test states
            // that there is none.
            testsupport::pumpPending();
            EXPECT_FALSE (system.quitRequested) << "nothing ends before the answer";
            auto* stop = button (*question, "Stop and close");
            ASSERT_NE (stop, nullptr);
            stop->triggerClick();
            break;
        }

        case Ending::closeDialogKeep:
        {
            // This row has no hold, since the run must be free to go on behind the question. The
            // progress shows that it is well under way instead.
            ASSERT_TRUE (testsupport::pumpUntil ([&system]
                                                 { return system.panel().getProgress() > 0.3; },
                                                 60000));
            closeWindow (system);
            auto* question = waitForCloseQuestion();
            ASSERT_NE (question, nullptr) << "closing mid-run asks first";

            // The run goes on while the question waits for its answer.
            const auto asked = system.pacing.getWorkerWaits().size();
            // Fifty further waits prove that the worker moves on while the question is open. The
            // check that follows makes sure it is still the same question and not a second one.
            ASSERT_TRUE (testsupport::pumpUntil ([&]
                                                 { return system.pacing.getWorkerWaits().size() > asked + 50; },
                                                 60000));
            ASSERT_EQ (closeQuestion(), question);

            // Return, as the window system delivers it, answers with the default.
            ASSERT_NE (question->getPeer(), nullptr);
            // Sent through the window's peer, so the key takes the usual route to whatever has the
            // focus, and true means that something there used it.
            EXPECT_TRUE (question->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)));
            ASSERT_TRUE (testsupport::pumpUntil ([]
                                                 { return closeQuestion() == nullptr; }));
            EXPECT_FALSE (system.quitRequested);

            system.waitForOutcome();
            closeWindow (system);
            EXPECT_EQ (closeQuestion(), nullptr) << "nothing to ask once the run is over";
            break;
        }

        case Ending::signalMidRun:
        case Ending::signalBeforeRun:
#if JUCE_WINDOWS
            GTEST_SKIP() << "signals are POSIX; Windows has its console's events";
#else
            // By now the updater must have its own handler in place. The default action for these
            // signals would end the whole test process, not just this test.
            std::raise (c.signal);
            break;
#endif
    }

    ASSERT_TRUE (system.waitForQuit()) << system.status();
    EXPECT_EQ (closeQuestion(), nullptr) << "a question left on the screen after the close";
    // Read before the release, because the controller is one of the parts. The pedal belongs to
    // WholeSystem and can still be asked afterwards, when no worker is left to change it.
    const auto exitStatus = system.parts.controller->getExitStatus();
    system.parts.release();

    EXPECT_EQ (exitStatus, c.exitStatus);
    EXPECT_EQ (system.pedal->getReport().flashed, c.flashed);
}

const auto neverBack = testsupport::PedalFaults::neverBack();
const auto silentAfterRestart = testsupport::PedalFaults::silentAfterRestart();
const auto notInBoot = []
{
    pedal::PedalOptions o;
    o.startInBootLoader = false;
    return o;
}();

// The exit status follows the verification, not the transfer. For example,
// auto_closed_during_revision_checks is held at wait 582 and closed there: the pedal has the
// image, but no revision has confirmed it, so the row expects -1 with flashed true. Closing a
// failed interactive window by hand does not turn its -1 into 0 either.
INSTANTIATE_TEST_SUITE_P (
    App,
    AppWholeSystemEnding,
    ::testing::Values (
        EndingCase { "auto_verified", true, Ending::verified, 0, true },
        EndingCase { "auto_not_in_boot_ends_by_itself", true, Ending::endsInFailure, -1, false, -1, notInBoot },
        EndingCase { "auto_closed_mid_transfer", true, Ending::closedMidRun, -1, false, inTransfer },
        EndingCase { "auto_closed_during_revision_checks", true, Ending::closedMidRun, -1, true, inRevisionChecks, silentAfterRestart },
        EndingCase { "auto_sigterm_mid_transfer", true, Ending::signalMidRun, -1, false, inTransfer, {}, SIGTERM },
        EndingCase { "auto_never_back", true, Ending::endsInFailure, -1, true, -1, neverBack },
        EndingCase { "interactive_verified_then_closed", false, Ending::verified, 0, true },
        EndingCase { "interactive_closed_before_run", false, Ending::closedBeforeRun, 0, false },
        EndingCase { "interactive_close_answered_stop", false, Ending::closeDialogStop, -1, false, inTransfer },
        EndingCase { "interactive_close_answered_stop_in_revision_checks", false, Ending::closeDialogStop, -1, true, inRevisionChecks, silentAfterRestart },
        EndingCase { "interactive_close_answered_keep_updating", false, Ending::closeDialogKeep, 0, true },
        EndingCase { "interactive_sigint_mid_transfer", false, Ending::signalMidRun, -1, false, inTransfer, {}, SIGINT },
        EndingCase { "interactive_sighup_mid_transfer", false, Ending::signalMidRun, -1, false, inTransfer, {}, hangUpSignal },
        EndingCase { "interactive_sigterm_before_run", false, Ending::signalBeforeRun, 0, false, -1, {}, SIGTERM },
        EndingCase { "interactive_never_back_then_closed", false, Ending::endsInFailure, -1, true, -1, neverBack }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
/** A second pedal of the same MIDI id, behind the first in the order of the
    ports, already on the image's revision. */
pedal::PedalOptions alreadyFlashedSecondPedal()
{
    pedal::PedalOptions o;
    o.bootName = "Rova38 boot 2";
    o.oldRevision = 268578817;
    return o;
}

TEST (AppWholeSystemTwoPedals, AutoUpdateSendsNothingAndSaysWhy)
{
    WholeSystem system;
    pedal::SimulatedPedal second (system.service, alreadyFlashedSecondPedal());
    system.start (true);

    ASSERT_TRUE (system.waitForQuit()) << system.record.joinIntoString ("\n");
    const auto exitStatus = system.parts.controller->getExitStatus();
    system.release();

    EXPECT_EQ (exitStatus, -1);
    ASSERT_FALSE (system.record.isEmpty());
    EXPECT_TRUE (system.record[system.record.size() - 1].endsWith ("result: failure: more than one pedal answers")) << system.record.joinIntoString ("\n");

    for (const auto* p : { system.pedal.get(), &second })
    {
        EXPECT_EQ (p->getReport().identifyRequests, 1) << p->getPortName();
        EXPECT_EQ (p->getReport().received.size(), 1u) << p->getPortName() << ": only the identify request";
        EXPECT_FALSE (p->getReport().flashed);
    }
}

TEST (AppWholeSystemTwoPedals, InteractiveRunNeverTakesTheOtherPedalForTheFlashedOne)
{
    // The window offers the first pedal, as it always has; once that one is
    // flashed and never comes back, the other one's answer does not count.
    WholeSystem system (testsupport::PedalFaults::neverBack());
    pedal::SimulatedPedal second (system.service, alreadyFlashedSecondPedal());
    system.start (false);

    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return system.label ("Device:")->getText() == "Device: Rova38 boot" && system.updateButton()->isEnabled(); }))
        << system.label ("Device:")->getText();
    system.updateButton()->triggerClick();
    system.waitForOutcome();

    EXPECT_EQ (system.status(), failureText);
    EXPECT_EQ (system.parts.controller->getExitStatus(), -1);
    const auto exitStatus = system.parts.controller->getExitStatus();
    system.release();

    EXPECT_EQ (exitStatus, -1);
    EXPECT_TRUE (system.pedal->getReport().flashed);
    EXPECT_EQ (second.getReport().identifyRequests, 1) << "asked at the start only";
    EXPECT_EQ (second.getReport().received.size(), 1u);
}

//==============================================================================
// The window's thread never waits for MIDI, whatever the number of equally
// named pairs and whatever the pedal does: every search, reconnect attempt,
// revision read and pause between them runs on the downloader's threads.
enum class PedalDoes
{
    answersAtOnce,
    answersSlowly, // a second for each identify answer, also after the restart
    isNotThere,
    neverComesBack,
    reportsAnotherRevision,
    neverComesBackAndTheWindowIsClosed // during a search of the reconnect
};

struct FreeWindowCase
{
    const char* name;
    int pairs; // equally named pairs on the machine, the pedal's last
    PedalDoes pedalDoes;
    const char* result; // the record's last line, or nullptr for a close
};

void PrintTo (const FreeWindowCase& c, std::ostream* os) { *os << c.name; }

class AppWholeSystemFreeWindow : public ::testing::TestWithParam<FreeWindowCase>
{
};

TEST_P (AppWholeSystemFreeWindow, MessageThreadNeverWaitsAndTheRightPairWins)
{
    const auto& c = GetParam();
    pedal::PedalOptions options;

    switch (c.pedalDoes)
    {
        case PedalDoes::answersSlowly:
            options.identifyDelayMs = 1000;
            break;
        case PedalDoes::neverComesBack:
        case PedalDoes::neverComesBackAndTheWindowIsClosed:
            options = testsupport::PedalFaults::neverBack();
            break;
        case PedalDoes::reportsAnotherRevision:
            options = testsupport::PedalFaults::wrongRevision();
            break;
        case PedalDoes::answersAtOnce:
        case PedalDoes::isNotThere:
            break;
    }

    const bool absent = c.pedalDoes == PedalDoes::isNotThere;
    WholeSystem system (options, absent ? c.pairs : c.pairs - 1);
    if (absent)
        system.pedal->unplug();

    // Hold the worker in the wait after the reconnect's fourth attempt. The
    // other pairs were there while the pedal was, so they are not the pedal
    // come back: once its pair has gone there is nothing to search.
    const bool closes = c.pedalDoes == PedalDoes::neverComesBackAndTheWindowIsClosed;
    if (closes)
        system.pacing.holdAt = RunWaits::firstReconnect + 5;

    system.recordInSimulatedTime = true;
    system.start (true);
    ASSERT_TRUE (viewtest::waitUntilShowing (*system.parts.mainUI));

    double tookMs = 0.0;

    if (closes)
    {
        ASSERT_TRUE (testsupport::pumpUntil ([&]
                                             { return system.pacing.holding.load(); },
                                             60000));
        auto* peer = system.parts.mainUI->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto closedAt = juce::Time::getMillisecondCounterHiRes();
        peer->handleUserClosingWindow();
        ASSERT_TRUE (system.waitForQuit (3000)) << "the close waited for the search";
        system.release();
        tookMs = juce::Time::getMillisecondCounterHiRes() - closedAt;
        RecordProperty ("closeToReleasedMs", static_cast<int> (tookMs));
        EXPECT_LT (tookMs, 3000.0);
    }
    else
    {
        ASSERT_TRUE (system.waitForQuit()) << system.record.joinIntoString ("\n");
    }

    const auto uses = system.watch.messageThreadUses();
    EXPECT_TRUE (uses.isEmpty()) << "on the message thread: " << uses.joinIntoString (", ");
    EXPECT_EQ (system.watch.longestMessageThreadBlockMs(), 0) << system.watch.longestBlockByPhase().joinIntoString (", ");

    ASSERT_FALSE (system.record.isEmpty());
    const auto last = system.record[system.record.size() - 1];
    if (c.result != nullptr)
    {
        EXPECT_TRUE (last.endsWith (c.result)) << system.record.joinIntoString ("\n");
        EXPECT_EQ (system.parts.controller->getExitStatus(), juce::String (c.result) == "result: success" ? 0 : -1);
    }
    else
    {
        EXPECT_TRUE (last.endsWith ("result: failure: closed")) << system.record.joinIntoString ("\n");
    }

    // The pedal's pair, behind every other in the order, is the one found,
    // and at the pace of one shared window however many pairs are asked.
    if (absent)
    {
        EXPECT_FALSE (system.record[0].contains ("pedal found")) << system.record[0];
        return;
    }

    EXPECT_TRUE (system.record[0].endsWith ("pedal found: Rova38 boot")) << system.record[0];
    const auto foundAtMs = system.record[0].upToFirstOccurrenceOf (" s: ", false, false).getDoubleValue() * 1000.0;
    RecordProperty ("pedalFoundAtSimulatedMs", static_cast<int> (foundAtMs));
    const bool slow = c.pedalDoes == PedalDoes::answersSlowly;
    const double bound = slow ? midi::Midi::identifyWaitMs + options.identifyDelayMs + midi::Midi::pollIntervalMs
                              : (c.pairs == 1 ? midi::Midi::pollIntervalMs : midi::Midi::identifyWaitMs);
    EXPECT_LE (foundAtMs, bound);
}

const FreeWindowCase freeWindowCases[] = {
    { "one_pair_pedal_at_once", 1, PedalDoes::answersAtOnce, "result: success" },
    { "five_pairs_pedal_at_once", 5, PedalDoes::answersAtOnce, "result: success" },
    { "ten_pairs_pedal_at_once", 10, PedalDoes::answersAtOnce, "result: success" },
    { "one_pair_slow_pedal", 1, PedalDoes::answersSlowly, "result: success" },
    { "five_pairs_slow_pedal", 5, PedalDoes::answersSlowly, "result: success" },
    { "ten_pairs_slow_pedal", 10, PedalDoes::answersSlowly, "result: success" },
    { "one_pair_no_pedal", 1, PedalDoes::isNotThere, "result: failure: no pedal" },
    { "five_pairs_no_pedal", 5, PedalDoes::isNotThere, "result: failure: no pedal" },
    { "ten_pairs_no_pedal", 10, PedalDoes::isNotThere, "result: failure: no pedal" },
    { "one_pair_never_back", 1, PedalDoes::neverComesBack, "result: failure: pedal did not come back" },
    { "five_pairs_never_back", 5, PedalDoes::neverComesBack, "result: failure: pedal did not come back" },
    { "ten_pairs_never_back", 10, PedalDoes::neverComesBack, "result: failure: pedal did not come back" },
    { "one_pair_revision_differs", 1, PedalDoes::reportsAnotherRevision, "result: failure: revision differs (got 268578816, want 268578817)" },
    { "five_pairs_revision_differs", 5, PedalDoes::reportsAnotherRevision, "result: failure: revision differs (got 268578816, want 268578817)" },
    { "ten_pairs_revision_differs", 10, PedalDoes::reportsAnotherRevision, "result: failure: revision differs (got 268578816, want 268578817)" },
    { "one_pair_closed_during_the_reconnect", 1, PedalDoes::neverComesBackAndTheWindowIsClosed, nullptr },
    { "five_pairs_closed_during_the_reconnect", 5, PedalDoes::neverComesBackAndTheWindowIsClosed, nullptr },
    { "ten_pairs_closed_during_the_reconnect", 10, PedalDoes::neverComesBackAndTheWindowIsClosed, nullptr },
};

INSTANTIATE_TEST_SUITE_P (App,
                          AppWholeSystemFreeWindow,
                          ::testing::ValuesIn (freeWindowCases),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

} // namespace
