#pragma once

#include <memory>

class QuitSignals;

class FirmwareBaseClass;

namespace controller
{
class Controller;
}
namespace view
{
class MainUI;
}
namespace model
{
class Model;
}
namespace midi
{
class MidiIf;
}
namespace downloader
{
class Downloader;
class Pacing;
} // namespace downloader

/**
    The six objects of the updater and how they are put together: created in
    order, connected to the controller, started, and destroyed in reverse
    order. The application uses it with JUCE's MIDI ports and the real clock;
    the whole-system tests use it with a simulated pedal and simulated time,
    so there is only this one wiring.

    Message thread only.
*/
class UpdaterParts
{
public:
    UpdaterParts();

    /** Releases the parts in reverse order of creation: the signal handling
        first, then the downloader (which stops its worker), the MIDI link, the model, the main window,
        the firmware descriptor, the controller last. */
    ~UpdaterParts();

    /** Creates and connects the six objects; the main window shows itself.
        From here on SIGINT, SIGTERM and SIGHUP (Ctrl-C and the console's close
        on Windows) reach the controller as a close request. pacing may be
        null for the real clock; it is not owned. Without a window (no
        display) mainUI stays empty and the controller runs without a view. */
    void create (bool autoUpdate, std::unique_ptr<midi::MidiIf> link, downloader::Pacing* pacing = nullptr, bool withWindow = true);

    /** Starts the controller: its start-up messages set off the pedal search. */
    void start();

    /** Releases everything, as the destructor does. */
    void release();

    // In the order of creation; destroyed the other way round.
    std::unique_ptr<controller::Controller> controller;
    std::unique_ptr<FirmwareBaseClass> firmware;
    std::unique_ptr<view::MainUI> mainUI;
    std::unique_ptr<model::Model> model;
    std::unique_ptr<midi::MidiIf> midi;
    std::unique_ptr<downloader::Downloader> downloader;

    // Created right after the controller, which it posts to, and released
    // first of all.
    std::unique_ptr<QuitSignals> quitSignals;

private:
    bool autoUpdate = false;
};
