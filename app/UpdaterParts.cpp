#include "app/UpdaterParts.h"

#include "app/QuitSignals.h"
#include "controller/Controller.h"
#include "downloader/Downloader.h"
#include "midi/MidiIf.h"
#include "model/FirmwareClass.h"
#include "model/Model.h"
#include "view/MainUI.h"

UpdaterParts::UpdaterParts() = default;

UpdaterParts::~UpdaterParts()
{
    release();
}

void UpdaterParts::create (bool autoUpdateMode, std::unique_ptr<midi::MidiIf> link, downloader::Pacing* pacing, bool withWindow)
{
    autoUpdate = autoUpdateMode;

    firmware = std::make_unique<FirmwareClass>();
    controller = std::make_unique<controller::Controller>();
    // Before the window shows: from then on a script may end the program.
    quitSignals = std::make_unique<QuitSignals> (*controller);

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
}

void UpdaterParts::release()
{
    quitSignals.reset();
    downloader.reset();
    midi.reset();
    model.reset();
    mainUI.reset();
    firmware.reset();
    controller.reset();
}
