#include "app/UpdaterParts.h"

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

void UpdaterParts::create (bool autoUpdateMode, std::unique_ptr<midi::MidiIf> link, downloader::Pacing* pacing)
{
    autoUpdate = autoUpdateMode;

    firmware = std::make_unique<FirmwareClass>();
    controller = std::make_unique<controller::Controller>();
    mainUI = std::make_unique<view::MainUI> (controller.get());
    model = std::make_unique<model::Model> (controller.get(), firmware.get());
    midi = std::move (link);
    downloader = std::make_unique<downloader::Downloader> (controller.get(), midi.get(), autoUpdate, pacing);

    controller->setModel (model.get());
    controller->setView (mainUI.get());
    controller->setDownloader (downloader.get());
}

void UpdaterParts::start()
{
    controller->start (! autoUpdate);
}

void UpdaterParts::release()
{
    downloader.reset();
    midi.reset();
    model.reset();
    mainUI.reset();
    firmware.reset();
    controller.reset();
}
