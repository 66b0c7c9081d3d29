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
{
}

Controller::~Controller() = default;

void Controller::setView (view::ViewInterface* viewToUse) { view = viewToUse; }

void Controller::setModel (model::ModelInterface* modelToUse) { model = modelToUse; }

void Controller::setDownloader (downloader::DownloaderInterface* downloaderToUse) { downloader = downloaderToUse; }

void Controller::setQuitHandler (std::function<void()> handler) { quitHandler = std::move (handler); }

void Controller::start (int interactiveMode)
{
    interactive = interactiveMode;

    // A factory reads nothing but the exit code: an automatic run counts as a
    // success only once the pedal has reported the new revision.
    if (interactive == 0)
        exitStatus = -1;

    send<message::UpdateButtonDisable> (view);
    send<message::ProductInfoRequest> (model);
    send<message::SVNNumberRequest> (model);
    send<message::MidiIdRequest> (this);
}

int Controller::getExitStatus() const { return exitStatus; }

bool Controller::isCloseToBeConfirmed() const { return interactive != 0 && runInProgress && ! closed; }

void Controller::passTo (const message::Endpoint* target, const message::BaseMessage& message)
{
    if (target != nullptr)
        target->forward (message);
}

void Controller::receiveMessage (const message::BaseMessage& message)
{
    // Once the quit is asked for, the endpoints may be destroyed before the
    // messages still queued for this one come round: those are dropped.
    if (closed)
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
        case Type::ProgressUpdate:
            passTo (view, message);
            break;

        case Type::MidiIdResponse:
            passTo (downloader, message);
            break;

        case Type::CloseRequest:
            close();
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
            handleDeviceNotFound (message);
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

void Controller::close()
{
    // The transfer stops with the application: the pedal is left without
    // working firmware, whatever the mode.
    if (runInProgress)
        exitStatus = -1;

    closed = true;
    downloader = nullptr;
    view = nullptr;
    model = nullptr;

    if (quitHandler)
        quitHandler();
}

void Controller::handleDeviceFound (const message::DeviceFound& found)
{
    send<message::DeviceFound> (view, found.deviceName);
    deviceFound = true;

    // The pedal's boot loader announces itself through its port name only.
    const bool inBootLoader = found.deviceName.containsIgnoreCase ("boot");

    if (interactive != 0 || autoUpdateStarted)
    {
        if (inBootLoader)
            send<message::UpdateButtonEnable> (view);
        else
            send<message::UpdateButtonDisable> (view);
    }
    else if (inBootLoader)
    {
        // Nobody pressed a button, so the model needs no rewind and the
        // status line no clearing.
        autoUpdateStarted = true;
        send<message::UpdateRequest> (downloader);
    }
}

void Controller::handleDeviceNotFound (const message::BaseMessage& notFound)
{
    passTo (view, notFound);
    send<message::UpdateButtonDisable> (view);

    // Only a search that never found a pedal ends an auto-update run; losing
    // the pedal later is the downloader's failure to report.
    if (interactive == 0 && ! deviceFound)
    {
        exitStatus = -1;
        send<message::CloseRequest> (this);
    }
}

void Controller::handleUpdateStatus (const message::UpdateStatus& update)
{
    const bool isOutcome = update.status == message::UpdateStatus::success
                           || update.status == message::UpdateStatus::failure;

    switch (update.status)
    {
        case message::UpdateStatus::success:
            send<message::TextMessage> (view, successText);
            exitStatus = 0;
            break;
        case message::UpdateStatus::failure:
            send<message::TextMessage> (view, failureText);
            exitStatus = -1;
            break;
        case message::UpdateStatus::erasing:
            runInProgress = true;
            send<message::TextMessage> (view, erasingText);
            break;
        case message::UpdateStatus::updating:
            send<message::TextMessage> (view, updatingText);
            break;
        default:
            break;
    }

    if (isOutcome)
        runInProgress = false;

    // Posted after the text, so the final status still reaches the view
    // before the quit.
    if (isOutcome && interactive == 0)
        send<message::CloseRequest> (this);
}

void Controller::handleSvnUpdate (const message::SVNUpdate& update)
{
    if (update.source == message::SVNUpdate::fromDevice)
    {
        deviceSvn = update.svnNumber;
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
