// The waits that the shipped updater uses, not the tests' simulated ones: a
// close or a signal during a run must end them at once, or the application
// would outlive its close by seconds or have its worker killed by force.

#include "downloader/Downloader.h"
#include "downloader/RealTimePacing.h"
#include "messages/Messages.h"
#include "model/FirmwareClass.h"
#include "model/Model.h"
#include "model/firmware/ImageFormat.h"
#include "pedal/SimulatedPedal.h"
#include "support/MessageLoop.h"
#include "support/SimulatedMidi.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace
{
// Generous for a loaded machine, far below the waits that must be cut short.
constexpr double promptlyMs = 500.0;

/** A thread that makes one wait of the real-clock pacing. */
struct WaitingThread : public juce::Thread
{
    explicit WaitingThread (int ms)
        : juce::Thread ("Downloader")
        , waitMs (ms)
    {
    }

    ~WaitingThread() override { stopThread (5000); }

    void run() override
    {
        waiting.signal();
        result = pacing.pause (waitMs, this) ? 1 : 0;
    }

    const int waitMs;
    downloader::RealTimePacing pacing;
    juce::WaitableEvent waiting;
    std::atomic<int> result { -1 };
};

class ShippedPacing : public ::testing::TestWithParam<int>
{
};

TEST_P (ShippedPacing, AWaitOnTheWorkerEndsAtOnceWhenTheWorkerIsAskedToExit)
{
    // The erase poll, a reconnect attempt, and a wait far longer than the
    // 2500 ms the downloader gives its worker to leave.
    WaitingThread thread (GetParam());
    thread.startThread();
    ASSERT_TRUE (thread.waiting.wait (5000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const bool leftByItself = thread.stopThread (downloader::Downloader::stopTimeoutMs);
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_TRUE (leftByItself) << "the worker had to be killed";
    EXPECT_LT (took, promptlyMs);
    EXPECT_EQ (thread.result.load(), 0) << "a wait cut short says so, so the run stops";
}

INSTANTIATE_TEST_SUITE_P (Downloader, ShippedPacing, ::testing::Values (500, 1000, 60000));

/** Waits that take no time and never let the message thread in: the
    worker's request to reopen the link is then never answered, as after a
    close, when the message loop has ended. */
struct NoTimePacing : public downloader::Pacing
{
    double currentTimeMs() override { return 0.0; }

    bool pauseFrom (double, int milliseconds, const juce::Thread* worker) override
    {
        if (worker == nullptr)
            return true;

        // Decided before the test hears of it, so that the worker goes on
        // into its wait for the answer whenever the test asks it to exit.
        const bool goOn = ! worker->threadShouldExit();

        // The second 1000 ms wait of a run is the one after the first request
        // to reopen the link; the worker then waits for its answer.
        if (milliseconds == 1000 && ++reconnectWaits == 2)
            reopenAsked.signal();

        return goOn;
    }

    int reconnectWaits = 0; // worker only
    juce::WaitableEvent reopenAsked;
};

/** Stands where the controller stands: hands out the image, drops the rest. */
struct ImageController : public controller::ControllerIF
{
    void receiveMessage (const message::BaseMessage& m) override
    {
        if (m.type == static_cast<int> (message::MessageType::NextPackageRequest))
            model->forward (m);
        else if (m.type == static_cast<int> (message::MessageType::NextPackageResponse))
            downloader->forward (m);
        else if (m.type == static_cast<int> (message::MessageType::DeviceFound))
            found = true;
    }

    model::Model* model = nullptr;
    downloader::Downloader* downloader = nullptr;
    bool found = false;
};

TEST (DownloaderShippedWaits, AnUnansweredReopenEndsAtOnceWhenTheWorkerIsAskedToExit)
{
    testsupport::SimulatedMidi sim;
    pedal::SimulatedPedal pedal (sim.service, {});
    FirmwareClass firmware;
    ImageController controller;
    model::Model model (&controller, &firmware);
    NoTimePacing pacing;
    downloader::Downloader downloader (&controller, &sim.link, true, &pacing);
    controller.model = &model;
    controller.downloader = &downloader;

    downloader.post (new message::MidiIdResponse (model::ImageFormat::midiId));
    ASSERT_TRUE (testsupport::pumpUntil ([&controller]
                                         { return controller.found; }));
    downloader.post (new message::UpdateRequest());
    ASSERT_TRUE (testsupport::pumpUntil ([&downloader]
                                         { return downloader.isThreadRunning(); },
                                         20000));

    // From here on the message loop does not run: the reopen request stays
    // in the queue, unanswered.
    ASSERT_TRUE (pacing.reopenAsked.wait (20000));
    EXPECT_EQ (downloader.getState(), downloader::Downloader::Reconnect);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const bool leftByItself = downloader.stopThread (downloader::Downloader::stopTimeoutMs);
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_TRUE (leftByItself) << "the worker had to be killed";
    EXPECT_LT (took, promptlyMs);
    EXPECT_EQ (pedal.getReport().revisionRequests, 0) << "the worker never went on without the reopened link";
}
} // namespace
