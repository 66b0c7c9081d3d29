#include "app/UpdaterParts.h"

#include "app/ProcessEnding.h"
#include "app/QuitSignals.h"
#include "controller/Controller.h"
#include "controller/Watchdog.h"
#include "downloader/Downloader.h"
#include "midi/MidiIf.h"
#include "model/FirmwareClass.h"
#include "model/Model.h"
#include "view/MainUI.h"

#include <cstdlib>

UpdaterParts::UpdaterParts() = default;

UpdaterParts::~UpdaterParts()
{
    release();

    // A stuck worker still uses these; the process ends around them.
    if (leftBehind != nullptr)
    {
        leftBehind->controller.release();
        leftBehind->midi.release();
        leftBehind->downloader.release();
    }
}

UpdaterParts::LeftBehind::LeftBehind() = default;

UpdaterParts::LeftBehind::~LeftBehind() = default;

std::unique_ptr<UpdaterParts::LeftBehind> UpdaterParts::takeLeftBehind() { return std::move (leftBehind); }

void UpdaterParts::setWorkerStopWait (int milliseconds) { workerStopWait = milliseconds; }

void UpdaterParts::setProcessEnd (std::function<void (int)> end) { processEnd = std::move (end); }

void UpdaterParts::beginEnding (int exitCode)
{
    if (endingBegun.exchange (true))
        return;

    // The process's own bound, which outlives these parts: the teardown and
    // everything after it.
    ProcessEnding::decide (exitCode);

    if (exitGuard != nullptr)
        exitGuard->arm (exitGuard->now() + closeLimitMs, [this, exitCode]
                        { processEnd (exitCode); });
}

void UpdaterParts::recheckEnding()
{
    if (exitGuard != nullptr)
        exitGuard->recheck();
}

void UpdaterParts::endNow (int exitCode)
{
    // Should closing the link hang, the guard still ends the process.
    beginEnding (exitCode);

    if (downloader != nullptr && downloader->stopWorker (workerStopWait) && midi != nullptr)
        midi->closeDevice();

    if (processEnd)
    {
        processEnd (exitCode);
        return;
    }

    // A test's process, with no process end of its own, is not ended.
    if (ProcessEnding::hasBegun())
        ProcessEnding::endAfterLastLines (exitCode);
}

void UpdaterParts::create (bool autoUpdateMode, std::unique_ptr<midi::MidiIf> link, downloader::Pacing* pacing, bool withWindow)
{
    autoUpdate = autoUpdateMode;
    endingBegun = false;

    if (processEnd && pacing != nullptr)
        exitGuard = std::make_unique<controller::Watchdog> ([pacing]
                                                            { return pacing->currentTimeMs(); });
    else if (processEnd)
        exitGuard = std::make_unique<controller::Watchdog> ([]
                                                            { return juce::Time::getMillisecondCounterHiRes(); });

    firmware = std::make_unique<FirmwareClass>();
    controller = std::make_unique<controller::Controller>();
    controller->setEndingObserver ([this] (int exitCode)
                                   { beginEnding (exitCode); });

    if (withWindow)
        mainUI = std::make_unique<view::MainUI> (controller.get());

    model = std::make_unique<model::Model> (controller.get(), firmware.get());
    midi = std::move (link);
    downloader = std::make_unique<downloader::Downloader> (controller.get(), midi.get(), autoUpdate, pacing);

    controller->setModel (model.get());
    controller->setView (mainUI.get());
    controller->setDownloader (downloader.get());

    // Interactive mode asks before a close cuts a run off; a signal or the
    // system's quit does not ask.
    if (mainUI != nullptr)
        mainUI->setCloseConfirmation ([c = controller.get()]
                                      { return c->isCloseToBeConfirmed(); });
}

void UpdaterParts::start()
{
    controller->start (! autoUpdate);

    // Only once the controller knows its mode: a signal before this (the
    // window being made) ends the process as a run that never began
    // (ProcessEnding), and one from now on ends the run.
    quitSignals = std::make_unique<QuitSignals> (*controller, [this]
                                                 { beginEnding (controller->recordSignal()); });
}

void UpdaterParts::closeWindow()
{
    // Destroying the window is what reaches the display at once (JUCE syncs
    // with the X server as it destroys a window); the controller is told
    // first, so nothing of the ending writes to it.
    if (mainUI == nullptr)
        return;

    if (controller != nullptr)
        controller->setView (nullptr);

    mainUI.reset();
}

void UpdaterParts::release()
{
    quitSignals.reset();
    closeWindow();

    if (downloader != nullptr && ! downloader->stopWorker (workerStopWait))
    {
        // The worker is inside a driver call that does not return. Killing
        // it could leave the driver's lock taken; it is left behind with the
        // link it sends on and the controller it reports to, which hears of
        // nothing more.
        controller->setModel (nullptr);
        leftBehind = std::make_unique<LeftBehind>();
        leftBehind->downloader = std::move (downloader);
        leftBehind->midi = std::move (midi);
        leftBehind->controller = std::move (controller);
    }

    downloader.reset();
    midi.reset();
    model.reset();
    firmware.reset();
    controller.reset();
    exitGuard.reset();
}
