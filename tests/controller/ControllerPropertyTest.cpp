#include "controller/Controller.h"
#include "messages/Messages.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using message::BaseMessage;

const juce::String imageRevision = "268578817";
const juce::String successText = "Firmware upgrade successful";
const juce::String failureText = "Firmware upgrade failed. Please try again by closing FW Updater and then rerun";

/** Takes everything the controller sends it; the view keeps its texts. */
template <typename Interface>
class Sink : public Interface
{
public:
    explicit Sink (controller::ControllerIF* c)
        : Interface (c) {}

    void receiveMessage (const BaseMessage& m) override
    {
        if (m.type == static_cast<int> (message::MessageType::TextMessage))
            texts.push_back (static_cast<const message::TextMessage&> (m).text);
    }

    std::vector<juce::String> texts;
};

/** One message the downloader or the MIDI link could post to the controller,
    whatever the step of the run: the link's search results, any status with
    any reason, progress, revisions good, bad and unreadable. */
BaseMessage* anyReport (juce::Random& random)
{
    static const char* const revisions[] = { "268578817", "-1", "17", "0", "" };
    static const char* const names[] = { "Rova38 boot", "Rova38", "", "ROVA38 BOOTLOADER" };

    switch (random.nextInt (7))
    {
        case 0:
            // Now and then a second pedal answers the same search.
            return new message::DeviceFound (names[random.nextInt (4)], random.nextInt (4) == 0 ? 2 : 1);
        case 1:
            return new message::DeviceNotFound();
        case 2:
            return new message::ProgressUpdate (random.nextDouble() * 1.2);
        case 3:
            // 0 (success) is the controller's own; 6 and 7 are no status at all.
            return new message::UpdateStatus (1 + random.nextInt (7), random.nextInt (7));
        case 4:
            return new message::SVNUpdate (message::SVNUpdate::fromDevice, revisions[random.nextInt (5)]);
        case 5:
            return new message::NextPackageRequest();
        default:
            return new message::UpdateStatus (random.nextBool() ? message::UpdateStatus::erasing : message::UpdateStatus::updating);
    }
}

/** Whether a report settles the run in interactive mode, so that a verdict
    must follow it: a failure, an unreadable revision, or the image's own. */
bool isDecisive (const BaseMessage& m)
{
    if (m.type == static_cast<int> (message::MessageType::UpdateStatus))
        return static_cast<const message::UpdateStatus&> (m).status == message::UpdateStatus::failure;

    if (m.type == static_cast<int> (message::MessageType::SVNUpdate))
    {
        const auto& svn = static_cast<const message::SVNUpdate&> (m);
        return svn.svnNumber == "-1" || svn.svnNumber == imageRevision;
    }

    return false;
}

/**
    A controller with silent endpoints, on a clock the test moves. The run is
    fed in chunks: a few reports posted together (the controller's own posts
    queue behind them, as they would behind a busy worker), delivered, then
    some time with nothing, checked each second as the controller's timer
    does. After the last chunk the downloader falls silent for good.
*/
struct GeneratedRun
{
    GeneratedRun (int mode, juce::int64 seed)
        : random (seed)
    {
        controller.setModel (&model);
        controller.setView (&view);
        controller.setDownloader (&downloader);
        controller.setQuitHandler ([this]
                                   { ++quits; });
        controller.setClock ([this]
                             { return nowMs.load(); });
        controller.setRecordSink ([this] (const juce::String& line)
                                  {
                                      lines.add (line);
                                      if (line.contains ("result: "))
                                          resultAtMs = nowMs.load(); });
        controller.start (mode);
        controller.post (new message::SVNUpdate (message::SVNUpdate::fromImage, imageRevision));
        testsupport::pumpPending();
    }

    /** Plays the run; with outsideEndings, at one chunk chosen at random an
        ending that no message brings arrives from a thread of its own, as a
        lost display or a quit signal does: the controller's own decisions
        may be under way on the message thread at that moment. */
    void play (bool outsideEndings = false)
    {
        const int chunks = 1 + random.nextInt (12);
        const int outsideAt = outsideEndings ? random.nextInt (chunks) : -1;
        const bool lostDisplay = random.nextBool();

        for (int chunk = 0; chunk < chunks; ++chunk)
        {
            if (chunk == outsideAt)
            {
                std::thread outside ([this, lostDisplay]
                                     {
                                         if (lostDisplay)
                                         {
                                             outsideExitCode = controller.endRun (controller::RunRecord::Ending::displayLost);
                                         }
                                         else
                                         {
                                             outsideExitCode = controller.recordSignal();
                                             controller.post (new message::CloseRequest (message::CloseRequest::bySignal));
                                         } });
                // The message thread goes on meanwhile.
                testsupport::pumpPending();
                outside.join();
                endedOutside = lostDisplay ? Outside::displayLost : Outside::signal;
            }

            for (int reports = 1 + random.nextInt (5); reports > 0; --reports)
            {
                juce::Message::Ptr report (anyReport (random));

                if (isDecisive (static_cast<const BaseMessage&> (*report)))
                    textsBeforeLastDecisive = static_cast<int> (view.texts.size());

                controller.post (report.get());
            }

            testsupport::pumpPending();
            passTime (random.nextBool() ? 0 : random.nextInt (200000));
        }

        // From here on nothing reports any more.
        passTime (static_cast<int> (controller::Controller::autoRunLimitMs) + 2000);
    }

    void passTime (int ms)
    {
        for (const double until = nowMs + ms; nowMs < until;)
        {
            nowMs = juce::jmin (until, nowMs + 1000.0);
            controller.checkDeadline();
        }

        testsupport::pumpPending();
    }

    juce::Random random;
    std::atomic<double> nowMs { 0.0 };
    controller::Controller controller;
    Sink<view::ViewInterface> view { &controller };
    Sink<model::ModelInterface> model { &controller };
    Sink<downloader::DownloaderInterface> downloader { &controller };
    int quits = 0;
    juce::StringArray lines;
    double resultAtMs = -1.0;
    int textsBeforeLastDecisive = -1;

    enum class Outside
    {
        none,
        displayLost,
        signal
    };
    Outside endedOutside = Outside::none;
    std::atomic<int> outsideExitCode { 1 };
};

constexpr int seeds = 250;

TEST (ControllerProperty, EveryAutoRunEndsInACloseRequestWithinItsTimeLimit)
{
    for (juce::int64 seed = 1; seed <= seeds && ! ::testing::Test::HasFailure(); ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed) + " (juce::Random seed of the generated run)");
        GeneratedRun run (0, seed);
        run.play();

        EXPECT_EQ (run.quits, 1);
        ASSERT_GE (run.resultAtMs, 0.0) << run.lines.joinIntoString ("\n");
        EXPECT_LE (run.resultAtMs, controller::Controller::autoRunLimitMs + 1000.0);

        // One result, last, and it tells the same as the exit code.
        int results = 0;
        for (const auto& line : run.lines)
            results += line.contains ("result: ") ? 1 : 0;
        EXPECT_EQ (results, 1) << run.lines.joinIntoString ("\n");
        EXPECT_TRUE (run.lines[run.lines.size() - 1].contains ("result: "));
        EXPECT_EQ (run.lines[run.lines.size() - 1].endsWith ("result: success"), run.controller.getExitStatus() == 0)
            << run.lines.joinIntoString ("\n");
    }
}

// A lost display or a signal, from its own thread at any step of the run:
// still one result, the last line, and it tells the same as the exit code;
// the exit code the process is ended with is the controller's; a signal's
// close still gets through, and a lost display (which ends the process
// itself) leaves no second close behind.
TEST (ControllerProperty, AnEndingFromAnotherThreadKeepsOneResultAndItsExitCode)
{
    for (juce::int64 seed = 1; seed <= seeds && ! ::testing::Test::HasFailure(); ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed) + " (juce::Random seed of the generated run)");
        GeneratedRun run (0, seed);
        run.play (true);

        ASSERT_NE (run.endedOutside, GeneratedRun::Outside::none);
        EXPECT_EQ (run.outsideExitCode.load() == 0, run.controller.getExitStatus() == 0);

        if (run.endedOutside == GeneratedRun::Outside::signal)
        {
            EXPECT_EQ (run.quits, 1);
        }
        else
        {
            EXPECT_LE (run.quits, 1);
        }

        int results = 0;
        for (const auto& line : run.lines)
            results += line.contains ("result: ") ? 1 : 0;
        ASSERT_EQ (results, 1) << run.lines.joinIntoString ("\n");

        const auto& last = run.lines[run.lines.size() - 1];
        EXPECT_TRUE (last.contains ("result: ")) << run.lines.joinIntoString ("\n");
        EXPECT_EQ (last.endsWith ("result: success"), run.controller.getExitStatus() == 0) << run.lines.joinIntoString ("\n");

        // The outside ending's own line, when it came before the outcome,
        // ends the process with -1.
        if (last.endsWith ("failure: display lost") || last.endsWith ("failure: signal"))
        {
            EXPECT_EQ (run.outsideExitCode.load(), -1);
        }
    }
}

TEST (ControllerProperty, EveryInteractiveRunEndsWithAVerdictOrWaitsOnTheUser)
{
    for (juce::int64 seed = 1; seed <= seeds && ! ::testing::Test::HasFailure(); ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed) + " (juce::Random seed of the generated run)");
        GeneratedRun run (1, seed);
        run.play();

        // The user decides when to go; nothing is written for a script.
        EXPECT_EQ (run.quits, 0);
        EXPECT_TRUE (run.lines.isEmpty());

        // Whatever settled the run was answered with a verdict on screen.
        if (run.textsBeforeLastDecisive >= 0)
        {
            bool verdict = false;
            for (auto i = static_cast<size_t> (run.textsBeforeLastDecisive); i < run.view.texts.size(); ++i)
                verdict = verdict || run.view.texts[i] == successText || run.view.texts[i] == failureText;

            EXPECT_TRUE (verdict);
        }
    }
}
} // namespace
