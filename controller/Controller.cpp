#include "controller/Controller.h"

#include "messages/Messages.h"

namespace controller
{
namespace
{
    // Revision numbers are kept as the text that was read; this one means that
    // no number has been read yet, and it never takes part in a comparison.
    const char* const unknownSvn = "-1";

    const char* const successText = "Firmware upgrade successful";
    const char* const failureText = "Firmware upgrade failed. Please try again by closing FW Updater and then rerun";
    const char* const erasingText = "Erasing old FW";
    const char* const updatingText = "Updating to new FW";

    void requestApplicationQuit()
    {
        // Only the shipped program has an application object; code that runs
        // a message loop of its own (the tests) has none. Not
        // systemRequestedQuit(): the application turns that into a
        // CloseRequest, which is what is being handled here.
        if (juce::JUCEApplicationBase::getInstance() != nullptr)
            juce::JUCEApplicationBase::quit();
    }
} // namespace

Controller::Controller()
    : deviceSvn (unknownSvn)
    , imageSvn (unknownSvn)
    , quitHandler (requestApplicationQuit)
    , clock ([]
             { return juce::Time::getMillisecondCounterHiRes(); })
{
}

Controller::~Controller()
{
    bound.reset();
}

void Controller::setView (view::ViewInterface* viewToUse)
{
    const juce::ScopedLock sl (stateLock);
    view = viewToUse;
}

void Controller::setModel (model::ModelInterface* modelToUse)
{
    const juce::ScopedLock sl (stateLock);
    model = modelToUse;
}

void Controller::setDownloader (downloader::DownloaderInterface* downloaderToUse)
{
    const juce::ScopedLock sl (stateLock);
    downloader = downloaderToUse;
}

void Controller::setQuitHandler (std::function<void()> handler) { quitHandler = std::move (handler); }

void Controller::setRecordSink (RunRecord::Sink sink) { recordSink = std::move (sink); }

void Controller::setNoteSink (RunRecord::Sink sink) { noteSink = std::move (sink); }

void Controller::setClock (RunRecord::Clock clockToUse) { clock = std::move (clockToUse); }

void Controller::setRunLimit (double milliseconds) { runLimitMs = milliseconds; }

void Controller::setEndingObserver (std::function<void (int)> observer) { endingObserver = std::move (observer); }

void Controller::start (int interactiveMode)
{
    const juce::ScopedLock sl (stateLock);
    interactive = interactiveMode;
    phase = Phase::searching;

    // A factory reads nothing but the exit code: an automatic run counts as a
    // success only once the pedal has reported the new revision.
    if (interactive == 0)
    {
        exitStatus = -1;
        startedAtMs = clock();

        if (recordSink)
            runRecord = std::make_unique<RunRecord> (recordSink, clock);

        // Nobody watches an automatic run: should the downloader never report
        // again, or a MIDI driver block the message thread for good, the
        // run still ends.
        bound = std::make_unique<Watchdog> (clock);
        bound->arm (startedAtMs + runLimitMs, [this]
                    { checkDeadline(); });
    }

    send<message::UpdateButtonDisable> (view);
    send<message::ProductInfoRequest> (model);
    send<message::SVNNumberRequest> (model);
    send<message::MidiIdRequest> (this);
}

int Controller::getExitStatus() const { return exitStatus.load(); }

int Controller::recordSignal()
{
    const juce::ScopedLock sl (stateLock);

    if (closed)
        return exitStatus.load();

    // The same as the close will record; the record keeps the first.
    if (runInProgress)
        exitStatus = -1;

    recordResult (RunRecord::Ending::signal);
    endingDecided = true;
    return exitStatus.load();
}

void Controller::checkDeadline()
{
    {
        const juce::ScopedLock sl (stateLock);

        if (interactive != 0 || closed || autoRunEnded || clock() - startedAtMs < runLimitMs)
            return;

        endAutoRun (endingOfPhase());
    }

    // The close just posted cannot get through while the message thread is
    // blocked; the observer makes sure the process ends all the same.
    if (endingObserver)
        endingObserver (-1);
}

void Controller::recheckDeadline()
{
    if (bound != nullptr)
        bound->recheck();
}

bool Controller::isDeadlineWatched() const { return bound != nullptr; }

int Controller::endRun (RunRecord::Ending ending)
{
    const juce::ScopedLock sl (stateLock);

    // An ending already decided stands: a pedal verified before the loss is
    // still updated.
    if (closed || autoRunEnded)
        return exitStatus.load();

    if (runInProgress || ! verified)
        exitStatus = -1;

    runInProgress = false;
    autoRunEnded = interactive == 0;
    endingDecided = true;
    recordResult (ending);
    return exitStatus.load();
}

bool Controller::isCloseToBeConfirmed() const
{
    const juce::ScopedLock sl (stateLock);
    return interactive != 0 && runInProgress && ! closed;
}

void Controller::passTo (const message::Endpoint* target, const message::BaseMessage& message)
{
    if (target != nullptr)
        target->forward (message);
}

void Controller::receiveMessage (const message::BaseMessage& message)
{
    const juce::ScopedLock sl (stateLock);

    // Once the quit is asked for, the endpoints may be destroyed before the
    // messages still queued for this one come round: those are dropped.
    if (closed)
        return;

    // An automatic run whose ending is decided waits only for its own close:
    // a report queued behind the ending must neither change the outcome nor
    // start a transfer that the close would cut off.
    if (autoRunEnded && message.type != static_cast<int> (message::MessageType::CloseRequest))
        return;

    using Type = message::MessageType;

    switch (static_cast<Type> (message.type))
    {
        case Type::HelpRequest:
        case Type::NextPackageRequest:
        case Type::MidiIdRequest:
            passTo (model, message);
            break;

        case Type::HelpResponse:
        case Type::ProductInfoResponse:
        case Type::TextMessage:
            passTo (view, message);
            break;

        case Type::ProgressUpdate:
            // The transfer's share of the bar runs from 0.1 (erased) to 1.0.
            if (runRecord != nullptr && phase == Phase::sending)
                runRecord->sending ((static_cast<const message::ProgressUpdate&> (message).progress - 0.1) / 0.9);

            passTo (view, message);
            break;

        case Type::MidiIdResponse:
            passTo (downloader, message);
            break;

        case Type::CloseRequest:
            close (static_cast<const message::CloseRequest&> (message).origin);
            break;

        case Type::UpdateRequest:
            // Each receiver gets a message of its own: the downloader starts
            // asking for packages, the model rewinds to the first one.
            send<message::UpdateRequest> (downloader);
            send<message::UpdateRequest> (model);
            send<message::TextMessage> (view, juce::String());
            break;

        case Type::NextPackageResponse:
        {
            // The response that ends the image starts the downloader's
            // worker, which sends the first message at once.
            const auto& response = static_cast<const message::NextPackageResponse&> (message);
            if (response.packageIndex >= response.packageCount)
                runInProgress = true;

            passTo (downloader, message);
            send<message::UpdateButtonDisable> (view);
            break;
        }

        case Type::SVNUpdate:
            handleSvnUpdate (static_cast<const message::SVNUpdate&> (message));
            break;

        case Type::DeviceNotFound:
            handleDeviceNotFound (static_cast<const message::DeviceNotFound&> (message));
            break;

        case Type::DeviceFound:
            handleDeviceFound (static_cast<const message::DeviceFound&> (message));
            break;

        case Type::UpdateStatus:
            handleUpdateStatus (static_cast<const message::UpdateStatus&> (message));
            break;

        case Type::ProductInfoRequest:
        case Type::UpdateButtonEnable:
        case Type::UpdateButtonDisable:
        case Type::SVNNumberRequest:
        case Type::OpenMidiDevice:
        default:
            break;
    }
}

bool Controller::wasClosedFromOutside() const
{
    const juce::ScopedLock sl (stateLock);
    return closed && closedFromOutside;
}

void Controller::close (int origin)
{
    // The transfer stops with the application: the pedal is left without
    // working firmware, whatever the mode.
    if (runInProgress)
        exitStatus = -1;

    // A close that follows the outcome is no ending of its own.
    if (origin == message::CloseRequest::bySignal)
        recordResult (RunRecord::Ending::signal);
    else if (origin == message::CloseRequest::byUser)
        recordResult (RunRecord::Ending::closed);

    if (bound != nullptr)
        bound->disarm();

    closed = true;
    endingDecided = true;
    closedFromOutside = origin != message::CloseRequest::byOutcome;
    downloader = nullptr;
    view = nullptr;
    model = nullptr;

    if (endingObserver)
        endingObserver (exitStatus.load());

    if (quitHandler)
        quitHandler();
}

void Controller::endAutoRun (RunRecord::Ending ending)
{
    // Only the first ending counts; a second would close twice.
    if (interactive != 0 || closed || autoRunEnded)
        return;

    autoRunEnded = true;

    if (runInProgress)
        send<message::TextMessage> (view, failureText);

    exitStatus = -1;
    runInProgress = false;
    recordResult (ending);
    send<message::CloseRequest> (this, static_cast<int> (message::CloseRequest::byOutcome));
}

void Controller::recordResult (RunRecord::Ending ending)
{
    if (runRecord != nullptr)
        runRecord->result (ending, deviceSvn, imageSvn, failureCause);
}

RunRecord::Ending Controller::endingOfFailure (int reason) const
{
    using Ending = RunRecord::Ending;

    switch (reason)
    {
        case message::UpdateStatus::imageIncomplete:
            return Ending::imageIncomplete;
        case message::UpdateStatus::linkLost:
            return Ending::linkLost;
        case message::UpdateStatus::notBack:
            return Ending::notBack;
        case message::UpdateStatus::morePedalsAfterRestart:
            return Ending::morePedalsAfterRestart;
        case message::UpdateStatus::pedalChanged:
            return Ending::pedalChanged;
        case message::UpdateStatus::revisionUnreadable:
            return Ending::revisionUnreadable;
        case message::UpdateStatus::revisionDiffers:
            return Ending::revisionDiffers;
        default:
            return endingOfPhase();
    }
}

RunRecord::Ending Controller::endingOfPhase() const
{
    using Ending = RunRecord::Ending;

    switch (phase)
    {
        case Phase::searching:
            return Ending::noPedal;
        case Phase::collecting:
            return Ending::imageIncomplete;
        case Phase::erasing:
        case Phase::sending:
            return Ending::linkLost;
        case Phase::restarting:
            return Ending::notBack;
        case Phase::verifying:
        default:
            return deviceSvn != unknownSvn && imageSvn != unknownSvn && deviceSvn != imageSvn ? Ending::revisionDiffers
                                                                                              : Ending::revisionUnreadable;
    }
}

void Controller::handleDeviceFound (const message::DeviceFound& found)
{
    send<message::DeviceFound> (view, found.deviceName);
    deviceFound = true;

    // The pedal's boot loader announces itself through its port name only.
    const bool inBootLoader = found.deviceName.containsIgnoreCase ("boot");

    if (interactive != 0 || autoUpdateStarted)
    {
        // A search asked for before the press can end during the run: the
        // button stays as the run left it, never offering a second run.
        if (runInProgress)
            return;

        if (inBootLoader)
            send<message::UpdateButtonEnable> (view);
        else
            send<message::UpdateButtonDisable> (view);

        return;
    }

    if (runRecord != nullptr)
        runRecord->pedalFound (found.deviceName);

    // Two pedals of one MIDI id cannot be told apart: whichever answered
    // after the restart could be the one that was not flashed. Nothing is
    // sent to either.
    if (found.pedalsAnswering > 1)
    {
        endAutoRun (RunRecord::Ending::morePedals);
        return;
    }

    if (inBootLoader)
    {
        // Nobody pressed a button, so the model needs no rewind and the
        // status line no clearing.
        autoUpdateStarted = true;
        phase = Phase::collecting;
        send<message::UpdateRequest> (downloader);
        return;
    }

    // Nobody is there to put the pedal into its boot loader: the view has
    // its warning (posted above, so it is shown ahead of the quit), and the
    // run ends like one without a pedal.
    endAutoRun (RunRecord::Ending::notInBootLoader);
}

void Controller::handleDeviceNotFound (const message::DeviceNotFound& notFound)
{
    passTo (view, notFound);
    send<message::UpdateButtonDisable> (view);

    using Problem = message::DeviceNotFound;
    const auto ending = notFound.problem == Problem::noMidiService   ? RunRecord::Ending::noMidiService
                        : notFound.problem == Problem::portNotOpened ? RunRecord::Ending::portNotOpened
                                                                     : RunRecord::Ending::noPedal;

    // Said once for as long as it lasts: in the window, searches come with
    // every change of the ports.
    const auto problem = ending == RunRecord::Ending::noPedal ? juce::String() : RunRecord::causeText (ending, notFound.detail);

    if (problem != problemShown)
    {
        if (problem.isNotEmpty() && noteSink)
            noteSink (problem);

        send<message::TextMessage> (view, problem);
        problemShown = problem;
    }

    // Only a search that never found a pedal ends an auto-update run; losing
    // the pedal later is the downloader's failure to report.
    if (interactive == 0 && ! deviceFound)
    {
        failureCause = notFound.detail;
        endAutoRun (ending);
    }
}

void Controller::handleUpdateStatus (const message::UpdateStatus& update)
{
    const bool isOutcome = update.status == message::UpdateStatus::success
                           || update.status == message::UpdateStatus::failure;

    // An outcome that comes after the ending was decided (a signal just
    // before a success already on its way) is shown, but the ending stands.
    switch (update.status)
    {
        case message::UpdateStatus::success:
            send<message::TextMessage> (view, successText);

            if (endingDecided)
                break;

            exitStatus = 0;
            verified = true;
            recordResult (RunRecord::Ending::success);
            break;
        case message::UpdateStatus::failure:
            send<message::TextMessage> (view, failureText);

            if (endingDecided)
                break;

            exitStatus = -1;
            verified = false;
            recordResult (endingOfFailure (update.reason));
            break;
        case message::UpdateStatus::erasing:
            runInProgress = true;
            verified = false;
            send<message::TextMessage> (view, erasingText);

            // Posted once per erase poll; the record wants the step once.
            if (phase != Phase::erasing && runRecord != nullptr)
                runRecord->erasing();

            phase = Phase::erasing;
            break;
        case message::UpdateStatus::updating:
            send<message::TextMessage> (view, updatingText);
            phase = Phase::sending;

            if (runRecord != nullptr)
                runRecord->sending (0.0);
            break;

        // The window shows these two steps as the progress bar's pause; only
        // the record names them.
        case message::UpdateStatus::restarting:
            phase = Phase::restarting;

            if (runRecord != nullptr)
                runRecord->restarting();
            break;
        case message::UpdateStatus::reconnected:
            phase = Phase::verifying;

            if (runRecord != nullptr)
                runRecord->foundAgain();
            break;
        default:
            break;
    }

    if (isOutcome)
        runInProgress = false;

    // Posted after the text, so the final status still reaches the view
    // before the quit.
    if (isOutcome && interactive == 0 && ! closed)
    {
        autoRunEnded = true;
        send<message::CloseRequest> (this, static_cast<int> (message::CloseRequest::byOutcome));
    }
}

void Controller::handleSvnUpdate (const message::SVNUpdate& update)
{
    if (update.source == message::SVNUpdate::fromDevice)
    {
        deviceSvn = update.svnNumber;
        phase = Phase::verifying;

        if (runRecord != nullptr)
            runRecord->revisionRead (update.svnNumber);

        // An erased revision word (all ones) reads as -1: no number will
        // ever follow it, and the downloader's run has already ended.
        if (update.svnNumber == unknownSvn)
        {
            send<message::UpdateStatus> (this,
                                         static_cast<int> (message::UpdateStatus::failure),
                                         static_cast<int> (message::UpdateStatus::revisionUnreadable));
            return;
        }
    }
    else if (update.source == message::SVNUpdate::fromImage)
    {
        imageSvn = update.svnNumber;
    }
    else
    {
        deviceSvn = unknownSvn;
        imageSvn = unknownSvn;
    }

    if (deviceSvn == unknownSvn || imageSvn == unknownSvn)
        return;

    if (deviceSvn != imageSvn)
    {
        // The pedal may still be busy starting its new firmware: the
        // downloader reads again after a pause, or reports the failure.
        send<message::SVNNumberRequest> (downloader);
        return;
    }

    // Both go round through this controller, so the view sees the full bar
    // before the success text, and the status sets the exit status.
    send<message::ProgressUpdate> (this, 1.0);
    send<message::UpdateStatus> (this, static_cast<int> (message::UpdateStatus::success));
}
} // namespace controller
