#pragma once

#include "messages/ControllerIF.h"
#include "messages/DownloaderInterface.h"
#include "messages/ModelInterface.h"
#include "messages/ViewInterface.h"

#include <functional>
#include <utility>

namespace message
{
class DeviceFound;
class SVNUpdate;
class UpdateStatus;
} // namespace message

namespace controller
{
/**
    The hub of the updater. Every message between the view, the model and the
    downloader comes through here; most are passed on unchanged, and the few
    decisions of a run are made here: whether the pedal found is in its boot
    loader, when an auto-update run starts, whether the new firmware is verified,
    which status texts are shown, the exit status, and when to quit.

    Threads: the constructor, the setters, start() and receiveMessage() run on
    the message thread only, so no member needs a lock. getExitStatus() is read
    on the message thread or after the message loop has ended. post() and
    forward(), inherited from the endpoint, may be called from any thread.

    The view, the model and the downloader are not owned. Any of them may be
    missing: what would go to a missing endpoint is dropped.
*/
class Controller : public ControllerIF
{
public:
    Controller();
    ~Controller() override;

    void setView (view::ViewInterface* viewToUse);
    void setModel (model::ModelInterface* modelToUse);
    void setDownloader (downloader::DownloaderInterface* downloaderToUse);

    /** What a CloseRequest does once the endpoints are detached. The default
        asks the running JUCE application to quit and does nothing when there
        is no application object; an empty function does nothing at all. */
    void setQuitHandler (std::function<void()> handler);

    /** Sets the mode (non-zero: interactive, 0: auto-update) and posts the
        start-up messages, which are delivered once the loop runs. */
    void start (int interactiveMode);

    void receiveMessage (const message::BaseMessage& message) override;

    /** The process exit code as things stand. Auto-update mode: 0 only once
        the revision read back from the pedal equalled the image's, -1 in
        every other ending. Interactive mode: 0 unless the last outcome was a
        failure or the window was closed while a run was in progress. */
    virtual int getExitStatus() const;

    /** Whether closing now should be asked about first: in interactive mode
        while a run is in progress, from the first message sent to the pedal
        until the outcome, when stopping would leave the pedal without
        working firmware. Message thread. */
    bool isCloseToBeConfirmed() const;

private:
    template <typename MessageClass, typename... Args>
    static void send (const message::Endpoint* target, Args&&... args)
    {
        if (target != nullptr)
            target->post (new MessageClass (std::forward<Args> (args)...));
    }

    static void passTo (const message::Endpoint* target, const message::BaseMessage& message);

    void close();
    void handleDeviceFound (const message::DeviceFound& found);
    void handleDeviceNotFound (const message::BaseMessage& notFound);
    void handleUpdateStatus (const message::UpdateStatus& update);
    void handleSvnUpdate (const message::SVNUpdate& update);

    view::ViewInterface* view = nullptr;
    model::ModelInterface* model = nullptr;
    downloader::DownloaderInterface* downloader = nullptr;
    juce::String deviceSvn;
    juce::String imageSvn;
    int interactive = 1;
    bool autoUpdateStarted = false;
    int exitStatus = 0;
    bool deviceFound = false;
    // From the first message sent to the pedal until the outcome: a close in
    // this time leaves the pedal half written.
    bool runInProgress = false;
    bool closed = false;
    std::function<void()> quitHandler;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};
} // namespace controller
