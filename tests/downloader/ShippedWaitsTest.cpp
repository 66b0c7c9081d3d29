// The waits that the shipped updater uses, not the tests' simulated ones: a
// close or a signal during a run must end them at once, or the application
// would outlive its close by seconds or have its worker killed by force.

#include "downloader/Downloader.h"
#include "downloader/RealTimePacing.h"
#include "messages/Messages.h"
#include "midi/RealTimeSleeper.h"
#include "model/FirmwareClass.h"
#include "model/Model.h"
#include "model/firmware/ImageFormat.h"
#include "pedal/SimulatedPedal.h"
#include "pedal/VirtualMidiService.h"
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

/** Waits that take no time: a run gets through its erase and its packages
    at once, and says when the reconnect's first wait is over. */
struct NoTimePacing : public downloader::Pacing
{
    double currentTimeMs() override { return 0.0; }

    bool pauseFrom (double, int, const juce::Thread* worker) override
    {
        return worker == nullptr || ! worker->threadShouldExit();
    }
};

/** The shipped sleeper, real time, telling when the first sleep begins. */
struct SignallingSleeper : public midi::Sleeper
{
    void sleep (int ms) override
    {
        sleeping.signal();
        real.sleep (ms);
    }

    midi::RealTimeSleeper real;
    juce::WaitableEvent sleeping { true };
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
    std::atomic<bool> found { false };
};

enum class Phase
{
    startUpSearch,
    reconnectSearch,
    revisionRetry
};

struct ExitPhase
{
    const char* name;
    Phase phase;
};

void PrintTo (const ExitPhase& p, std::ostream* os) { *os << p.name; }

class DownloaderShippedWaits : public ::testing::TestWithParam<ExitPhase>
{
};

TEST_P (DownloaderShippedWaits, EveryWaitOfTheLinkEndsAtOnceWhenTheDownloaderGoes)
{
    // Ten silent pairs: a search alone would hold its thread 1.5 s, and a
    // retry's pause lasts a second, both far past the time allowed here.
    pedal::SimClock clock (pedal::SimClock::Mode::realTime);
    pedal::VirtualMidiService service (clock);
    for (int i = 0; i < 10; ++i)
        service.addLoopback ("Midi Through Port-" + juce::String (i));
    SignallingSleeper sleeper;
    midi::Midi link (service, sleeper);
    FirmwareClass firmware;
    ImageController controller;
    model::Model model (&controller, &firmware);
    NoTimePacing noTime;
    const auto phase = GetParam().phase;
    // For the reconnect: a pedal that takes the image at any pace and never
    // comes back from its restart.
    pedal::PedalOptions neverBack;
    neverBack.eraseMs = 0;
    neverBack.minimumGapMs = 0;
    neverBack.comesBackAfterRestart = false;
    std::unique_ptr<pedal::SimulatedPedal> pedal;
    if (phase == Phase::reconnectSearch)
        pedal = std::make_unique<pedal::SimulatedPedal> (service, neverBack);
    auto downloader = std::make_unique<downloader::Downloader> (&controller, &link, true, phase == Phase::reconnectSearch ? &noTime : nullptr);
    controller.model = &model;
    controller.downloader = downloader.get();

    switch (phase)
    {
        case Phase::startUpSearch:
            downloader->post (new message::MidiIdResponse (model::ImageFormat::midiId));
            break;
        case Phase::reconnectSearch:
            // Once the pedal is found, the transfer takes no time, and the
            // reconnect's first search is the first thing that sleeps.
            downloader->post (new message::MidiIdResponse (model::ImageFormat::midiId));
            ASSERT_TRUE (testsupport::pumpUntil ([&controller]
                                                 { return controller.found.load(); },
                                                 20000));
            sleeper.sleeping.reset();
            downloader->post (new message::UpdateRequest());
            break;
        case Phase::revisionRetry:
            downloader->post (new message::SVNNumberRequest());
            break;
    }

    if (phase == Phase::revisionRetry)
    {
        // The retry's one-second pause comes before anything is sent.
        testsupport::pumpPending();
    }
    else
    {
        ASSERT_TRUE (testsupport::pumpUntil ([&sleeper]
                                             { return sleeper.sleeping.wait (0); },
                                             20000));
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();
    downloader.reset();
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_LT (took, promptlyMs);
    EXPECT_EQ (service.getOpenInputCount(), 0) << "the search closed what it had opened";
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          DownloaderShippedWaits,
                          ::testing::Values (ExitPhase { "start_up_search", Phase::startUpSearch },
                                             ExitPhase { "reconnect_search", Phase::reconnectSearch },
                                             ExitPhase { "revision_retry", Phase::revisionRetry }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
} // namespace
