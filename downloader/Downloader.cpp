#include "downloader/Downloader.h"

#include "downloader/LinkThread.h"
#include "downloader/RealTimePacing.h"
#include "messages/ControllerIF.h"
#include "messages/Messages.h"
#include "midi/SysEx.h"
#include "protocol/Schedule.h"

#include <algorithm>

namespace downloader
{
Downloader::Downloader (controller::ControllerIF* controllerToUse, midi::MidiIf* link, bool autoUpdateMode, Pacing* pacingToUse)
    : DownloaderInterface (controllerToUse)
    , juce::Thread ("Downloader")
    , midi (link)
    , autoUpdate (autoUpdateMode)
    , ownPacing (pacingToUse == nullptr ? std::make_unique<RealTimePacing>() : nullptr)
    , pacing (pacingToUse == nullptr ? ownPacing.get() : pacingToUse)
    , linkThread (std::make_unique<LinkThread> (
          portWatcher,
          [this]
          { searchForPedal(); },
          [this]
          { retryRevision(); }))
{
}

Downloader::~Downloader()
{
    // Never killed by force: a thread cancelled inside a driver call can
    // leave the driver's lock taken, or abort the process. Every wait of
    // both threads ends early on this request; a thread stuck in a send is
    // not waited for here, because the owner leaves such a downloader behind
    // (see stopWorker) instead of destroying it.
    stopWorker (-1);
}

bool Downloader::stopWorker (int timeoutMs)
{
    // Both are asked first, so that they wind down together.
    linkThread->signalThreadShouldExit();
    linkThread->notify();
    signalThreadShouldExit();
    notify();

    if (timeoutMs < 0)
        return waitForThreadToExit (-1) && linkThread->waitForThreadToExit (-1);

    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    const auto left = [deadline]
    { return static_cast<int> (juce::jmax<juce::int64> (0, static_cast<juce::int64> (deadline) - juce::Time::getMillisecondCounter())); };

    const bool workerLeft = waitForThreadToExit (left());
    return linkThread->waitForThreadToExit (left()) && workerLeft;
}

void Downloader::receiveMessage (const message::BaseMessage& message)
{
    switch (static_cast<message::MessageType> (message.type))
    {
        case message::MessageType::UpdateRequest:
            linkThread->watchPorts (false);

            if (runInProgress.exchange (true))
                return;

            // The update is for the pedal the window named when it was asked
            // for. A search under way has closed its pair already, and may
            // end with another one open, or none.
            {
                const juce::ScopedLock sl (announcedLock);
                pairAtRequest = announcedPair;
            }
            packagesCollected = 0;
            state = SendFirst;
            controller->post (new message::NextPackageRequest());
            return;

        case message::MessageType::NextPackageResponse:
            collect (message);
            return;

        case message::MessageType::MidiIdResponse:
        {
            midiId = static_cast<const message::MidiIdResponse&> (message).midiId;

            // The lists are taken before the first search, so a pedal whose
            // ports appear while it runs is searched for at the next check.
            if (! autoUpdate && ! runInProgress)
                linkThread->watchPorts (true);

            askLinkThread (true);
            return;
        }

        case message::MessageType::SVNNumberRequest:
            askLinkThread (false);
            return;

        default:
            return;
    }
}

void Downloader::askLinkThread (bool search)
{
    linkThread->ask (search);

    if (! linkThread->isThreadRunning())
        linkThread->startThread();
}

bool Downloader::isWatchingPorts() const noexcept
{
    return linkThread->isWatchWanted();
}

bool Downloader::checkPorts()
{
    if (! linkThread->isThreadRunning())
        linkThread->startThread();

    return linkThread->checkPortsNow (10000);
}

void Downloader::searchForPedal()
{
    const bool found = midi->openDevice (midiId);

    {
        const juce::ScopedLock sl (announcedLock);
        announcedPair = found ? midi->getOpenPair() : midi::PortPair {};
    }

    if (found)
    {
        juce::String name;
        midi->getDeviceName (name);
        const auto count = static_cast<int> (midi->getAnsweringPairs().size());
        controller->post (new message::DeviceFound (name, juce::jmax (1, count)));
    }
    else
    {
        controller->post (notFound());
    }
}

message::DeviceNotFound* Downloader::notFound() const
{
    const auto serviceProblem = midi->getServiceProblem();

    if (serviceProblem.isNotEmpty())
        return new message::DeviceNotFound (message::DeviceNotFound::noMidiService, serviceProblem);

    // A port of another device that some program holds (a synthesizer in a
    // music program, say) is none of the updater's business; one that
    // carries the pedal's name is most likely the pedal, held elsewhere.
    for (const auto& pair : midi->getUnopenedPairs())
        if (pair.input.name.contains (pedalPortName) || pair.output.name.contains (pedalPortName))
            return new message::DeviceNotFound (message::DeviceNotFound::portNotOpened);

    return new message::DeviceNotFound();
}

void Downloader::collect (const message::BaseMessage& message)
{
    const auto& response = static_cast<const message::NextPackageResponse&> (message);

    // Packages only matter between an UpdateRequest and the start of the worker.
    if (! runInProgress || isThreadRunning())
        return;

    if (response.packageIndex < response.packageCount)
    {
        if (response.packageIndex != packagesCollected)
        {
            // Anything but a rewound model (a second update press reached it
            // while this run was collecting, so it starts again from its
            // first package) is an image that cannot be sent in order: the
            // run ends here, reported, before the pedal was sent anything.
            if (response.packageIndex != 0)
            {
                abandonCollecting();
                return;
            }

            const juce::ScopedLock lock (queueLock);
            packageQueue.clear();
            packagesCollected = 0;
        }

        packageCount = response.packageCount;

        {
            const juce::ScopedLock lock (queueLock);
            packageQueue.add (response.package);
        }

        ++packagesCollected;
        controller->post (new message::NextPackageRequest());
        return;
    }

    // The end of the image: only a whole image in order is ever sent.
    if (packagesCollected == 0 || packagesCollected != response.packageCount)
    {
        abandonCollecting();
        return;
    }

    startThread();
}

void Downloader::abandonCollecting()
{
    {
        const juce::ScopedLock lock (queueLock);
        packageQueue.clear();
    }

    packagesCollected = 0;
    runInProgress = false;
    postStatus (message::UpdateStatus::failure, message::UpdateStatus::imageIncomplete);
}

void Downloader::run()
{
    // A search asked for before this run's UpdateRequest (the port watcher
    // stops at it, so none comes later) ends within its own limit (1.5 s),
    // and it decides which pair this run sends to; nothing goes to the pedal
    // before it has ended.
    while (linkThread->isBusy())
    {
        if (threadShouldExit())
        {
            runInProgress = false;
            return;
        }

        wait (5);
    }

    packagesSent = 0;
    progress = 0.0;
    pedalLeftDuringTransfer = false;
    flashedPair = midi->getOpenPair();
    flashedPlace = midi->getPlaceOf (flashedPair);

    if (! pairAtRequest.isNone() && ! flashedPair.isSameAs (pairAtRequest))
    {
        postStatus (message::UpdateStatus::failure, message::UpdateStatus::pedalChanged);
        runInProgress = false;
        return;
    }

    knownPairs.clear();
    flashedPairGone = false;
    lookAtPairs();

    while (! threadShouldExit() && step())
    {
    }

    // The pedal the run reopened after its restart is the one the window
    // still names: a second update goes to it.
    {
        const juce::ScopedLock sl (announcedLock);
        announcedPair = midi->getOpenPair();
    }

    runInProgress = false;
}

bool Downloader::step()
{
    switch (state.load())
    {
        case SendFirst:
            return sendFirst();
        case WaitErase:
            return waitErase();
        case SendPackages:
            return sendPackages();
        case Reconnect:
            return reconnect();
        case VerifyRevision:
            return verifyRevision();
        case Stopped:
        default:
            // Nothing to do: end the run rather than spin.
            return false;
    }
}

bool Downloader::sendFirst()
{
    juce::Array<juce::uint8> first;
    {
        const juce::ScopedLock lock (queueLock);
        first = packageQueue.removeAndReturn (0);
    }

    // A link that cannot take the erase has no pedal behind it: nothing more
    // is sent, and the run ends now rather than after the erase wait.
    if (! midi->sendSysEx (first))
    {
        postStatus (message::UpdateStatus::failure, message::UpdateStatus::linkLost);
        return false;
    }

    erasePolls = 0;
    state = WaitErase;
    return true;
}

bool Downloader::waitErase()
{
    // The boot loader's own erase-finished notice is not waited for; the
    // erase gets a fixed 20 s, which the pedal needs at most.
    postStatus (message::UpdateStatus::erasing);

    if (erasePolls >= protocol::Schedule::erasePollCount)
    {
        postStatus (message::UpdateStatus::updating);
        state = SendPackages;
        return true;
    }

    ++erasePolls;
    progress += 0.0025;
    postProgress (progress);
    return pause (protocol::Schedule::erasePollMs);
}

bool Downloader::sendPackages()
{
    juce::Array<juce::uint8> package;
    bool isLast = false;
    {
        const juce::ScopedLock lock (queueLock);

        if (packageQueue.isEmpty())
        {
            state = Reconnect;
            postStatus (message::UpdateStatus::restarting);
            return true;
        }

        package = packageQueue.removeAndReturn (0);
        isLast = packageQueue.isEmpty();
    }

    // The pedal restarts as soon as it has the last package, so its ports
    // going away after that is expected; before it, they mean the cable or
    // the pedal went. Listing the ports costs little, but a tenth of the
    // image between two looks is enough to tell a lost link from a pedal
    // that does not come back. The look comes before the clock is read: its
    // time lengthens the gap before this send, never the one after it.
    const auto count = juce::jmax (1u, packageCount.load());
    const bool startsNewTenth = (packagesSent * 10) / count != ((packagesSent + 1) * 10) / count;

    if (! pedalLeftDuringTransfer && (isLast || startsNewTenth))
        pedalLeftDuringTransfer = ! lookAtPairs();

    // The boot loader has no flow control: the pace below is what keeps it
    // from losing packages, not its acknowledgements. The gap runs from the
    // start of this send, with nothing between the reading and the send, so
    // the time a send takes does not add up over the run and the pedal gets
    // at least the whole gap after each message; a wake-up that comes late
    // is not made up for, the next package still gets its full gap.
    const auto sendStarted = pacing->currentTimeMs();

    // A send the link refuses (its ports gone) ends the run at once: the
    // rest of the image would go into nothing, and the pedal, if it comes
    // back, holds only part of it.
    if (! midi->sendSysEx (package))
    {
        postStatus (message::UpdateStatus::failure, message::UpdateStatus::linkLost);
        return false;
    }

    ++packagesSent;
    progress = (static_cast<double> (packagesSent) / static_cast<double> (packageCount.load()) * 90.0 + 10.0) / 100.0;
    postProgress (progress);
    return pacing->pauseFrom (sendStarted, autoUpdate ? protocol::Schedule::autoUpdatePackageGapMs : protocol::Schedule::packageGapMs, this);
}

bool Downloader::reconnect()
{
    // The pedal restarts into its new firmware after the last package; its
    // ports go away and come back, so the link is opened afresh.
    midi->closeDevice();

    if (! pause (protocol::Schedule::reconnectWaitMs))
        return false;

    // No revision request of an earlier run is left for the retries.
    retryBudget = 0;

    // The attempts are made here, on the worker, 1 s apart from start to
    // start: a search over many silent pairs takes part of that second, or
    // all of it, and the next attempt follows at once.
    for (int attempt = 0; attempt < protocol::Schedule::reconnectAttempts; ++attempt)
    {
        const auto attemptStarted = pacing->currentTimeMs();
        lookAtPairs();

        std::vector<midi::PortPair> ignored;

        if (flashedPlace.isNotEmpty())
        {
            // The platform tells where the flashed pedal is plugged in: only
            // a pair at that socket can be it, whatever else came and went.
            for (const auto& pair : midi->getPairs())
                if (midi->getPlaceOf (pair) != flashedPlace)
                    ignored.push_back (pair);
        }
        else
        {
            // Every pair seen while the flashed pedal was still there is
            // another pedal (the flashed one's ports come back new), unless
            // it is the flashed pair itself, still there through the restart.
            for (const auto& pair : knownPairs)
                if (! pair.isSameAs (flashedPair))
                    ignored.push_back (pair);
        }

        bool found = midi->openDevice (midiId, ignored);

        // A pedal plugged in elsewhere between the listing and the search
        // was asked as well; it is not the flashed one.
        if (found && flashedPlace.isNotEmpty() && midi->getPlaceOf (midi->getOpenPair()) != flashedPlace)
        {
            midi->closeDevice();
            found = false;
        }

        if (! pacing->pauseFrom (attemptStarted, protocol::Schedule::reconnectWaitMs, this))
            return false;

        if (found)
        {
            postStatus (message::UpdateStatus::reconnected);

            // Two new pedals: either may be the flashed one, so neither is.
            if (midi->getAnsweringPairs().size() > 1)
            {
                midi->closeDevice();
                postStatus (message::UpdateStatus::failure, message::UpdateStatus::morePedalsAfterRestart);
                return false;
            }

            // A pedal that left before the last package has only part of the
            // image, whatever it answers now (a cable put back brings up its
            // boot loader with the revision of no image at all).
            if (pedalLeftDuringTransfer)
            {
                postStatus (message::UpdateStatus::failure, message::UpdateStatus::linkLost);
                return false;
            }

            state = VerifyRevision;
            return true;
        }
    }

    // The bar stays where the transfer got to.
    postStatus (message::UpdateStatus::failure,
                pedalLeftDuringTransfer ? message::UpdateStatus::linkLost : message::UpdateStatus::notBack);
    return false;
}

bool Downloader::lookAtPairs()
{
    const auto pairs = midi->getPairs();
    const bool listed = std::any_of (pairs.begin(), pairs.end(), [this] (const midi::PortPair& p)
                                     { return p.isSameAs (flashedPair); });

    if (! listed)
        flashedPairGone = true;

    if (flashedPairGone)
        return listed;

    for (const auto& pair : pairs)
        if (std::none_of (knownPairs.begin(), knownPairs.end(), [&pair] (const midi::PortPair& k)
                          { return k.isSameAs (pair); }))
            knownPairs.push_back (pair);

    return true;
}

bool Downloader::verifyRevision()
{
    retryBudget = protocol::Schedule::revisionAttempts;

    for (;;)
    {
        if (requestSVNNumber())
            return false;

        if (! pause (protocol::Schedule::revisionWaitMs))
            return false;

        if (--retryBudget == 0)
        {
            postStatus (message::UpdateStatus::failure, message::UpdateStatus::revisionUnreadable);
            return false;
        }
    }
}

void Downloader::retryRevision()
{
    // Runs on the link thread once the run has ended, when the revision
    // read back differs from the image's; it shares the run's budget.
    for (;;)
    {
        if (! pause (protocol::Schedule::revisionWaitMs))
            return;

        if (retryBudget <= 0)
        {
            postStatus (message::UpdateStatus::failure, message::UpdateStatus::revisionDiffers);
            return;
        }

        --retryBudget;

        if (requestSVNNumber())
            return;
    }
}

bool Downloader::requestSVNNumber()
{
    const auto id = static_cast<juce::uint16> ((midi->getMidiIdHigh() << 8) | midi->getMidiIdLow());
    const auto request = midi::SysEx::makeRequestBody (id, midi::SysEx::CmdReadRevision);

    juce::Array<juce::uint8> reply;
    if (! midi->sendAndReceive (request, reply, protocol::Schedule::replyPolls))
        return false;

    // A reply too short to hold a revision is no answer; the callers retry.
    const auto revision = midi::SysEx::decodeRevisionText (reply);
    if (! revision.has_value())
        return false;

    controller->post (new message::SVNUpdate (message::SVNUpdate::fromDevice, *revision));
    return true;
}

void Downloader::postProgress (double value)
{
    controller->post (new message::ProgressUpdate (value));
}

void Downloader::postStatus (int status, int reason)
{
    controller->post (new message::UpdateStatus (status, reason));
}

bool Downloader::pause (int milliseconds)
{
    const auto* current = juce::Thread::getCurrentThread();
    const bool ownThread = current == this || current == linkThread.get();
    return pacing->pause (milliseconds, ownThread ? current : nullptr);
}
} // namespace downloader
