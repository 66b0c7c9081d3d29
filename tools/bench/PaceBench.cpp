// The updater's whole run with --autoupdate on the real clock, in one process:
// the shipped wiring (UpdaterParts, the real pacing, the main window) with the
// simulated pedal on the in-process MIDI service in place of the operating
// system's ports. Prints one JSON object: the pedal's report (erase to finish,
// data gaps), the run's wall time and the process's CPU time and peak RSS.
//
//   rova_pace_bench [--timeout SECONDS]
//
// Needs a display for the window. Exit code: the updater's (0 on success).

#include "app/UpdaterParts.h"
#include "controller/Controller.h"
#include "midi/Midi.h"
#include "model/firmware/ImageFormat.h"
#include "pedal/ClockSleeper.h"
#include "pedal/PedalSummary.h"
#include "pedal/SimClock.h"
#include "pedal/SimulatedPedal.h"
#include "pedal/VirtualMidiService.h"

#include <cstdio>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <sys/resource.h>

namespace
{
double seconds (const timeval& t)
{
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_usec) / 1e6;
}
} // namespace

int main (int argc, char* argv[])
{
    int timeoutSeconds = 300;
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--timeout")
            timeoutSeconds = juce::String (argv[i + 1]).getIntValue();

    const juce::ScopedJuceInitialiser_GUI gui;
    auto* const messageManager = juce::MessageManager::getInstance();

    int exitStatus = -1;
    juce::var summary;
    double wallSeconds = 0.0;
    {
        pedal::SimClock clock { pedal::SimClock::Mode::realTime };
        pedal::VirtualMidiService service { clock };
        pedal::ClockSleeper sleeper { clock };
        // As in the end-to-end runs, the pedal takes every message that comes
        // in order and intact: on a busy machine its clock's thread, which
        // stamps the messages, is held up now and then, and what queued
        // meanwhile arrives close together. The gaps tell the pace.
        pedal::PedalOptions options;
        options.minimumGapMs = 0;
        pedal::SimulatedPedal pedal { service, options };

        const auto started = juce::Time::getMillisecondCounterHiRes();
        bool ended = false;
        {
            UpdaterParts parts;
            parts.create (true, std::make_unique<midi::Midi> (service, sleeper));
            parts.controller->setQuitHandler ([&]
                                              {
                                                  ended = true;
                                                  messageManager->stopDispatchLoop(); });
            juce::Timer::callAfterDelay (timeoutSeconds * 1000, [&]
                                         { messageManager->stopDispatchLoop(); });
            parts.start();
            messageManager->runDispatchLoop();
            exitStatus = ended ? parts.controller->getExitStatus() : 124;
        }
        wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        summary = juce::JSON::parse (pedal::PedalSummary (pedal.getReport(), model::ImageFormat::shippedRevision).toJson());
    }

    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);

    auto* o = summary.getDynamicObject();
    o->setProperty ("updaterExit", exitStatus);
    o->setProperty ("wallSeconds", wallSeconds);
    o->setProperty ("userSeconds", seconds (usage.ru_utime));
    o->setProperty ("systemSeconds", seconds (usage.ru_stime));
    o->setProperty ("peakRssKiB", static_cast<juce::int64> (usage.ru_maxrss));
    o->setProperty ("voluntaryContextSwitches", static_cast<juce::int64> (usage.ru_nvcsw));
    std::printf ("%s\n", juce::JSON::toString (summary, true).toRawUTF8());
    return exitStatus == 0 ? 0 : 1;
}
