#include "downloader/PortWatcher.h"
#include "midi/Midi.h"
#include "pedal/SimClock.h"
#include "pedal/SimulatedPedal.h"
#include "pedal/VirtualMidiService.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace
{
/** Sleeps on the simulated clock and, on request, does something in the
    middle of a sleep: what would happen if the message loop ran during the
    link's identify wait. */
struct HookedSleeper : public midi::Sleeper
{
    explicit HookedSleeper (pedal::SimClock& c)
        : clock (c) {}

    void sleep (int ms) override
    {
        clock.advance (ms / 2);

        if (auto hook = std::exchange (duringNextSleep, {}))
            hook();

        clock.advance (ms - ms / 2);
    }

    pedal::SimClock& clock;
    std::function<void()> duringNextSleep;
};

/**
    A link on the in-process MIDI service and a watcher whose reaction to a
    change is the updater's own: a search for the pedal. It counts the
    searches and how many ran at once.
*/
struct Watched
{
    Watched()
    {
        watcher = std::make_unique<downloader::PortWatcher> (link, [this]
                                                             {
                                                                 ++searches;
                                                                 ++running;
                                                                 mostAtOnce = std::max (mostAtOnce, running);
                                                                 found.add (link.openDevice (0x003B) ? deviceName() : juce::String ("none"));
                                                                 --running; });
    }

    ~Watched() { watcher.reset(); }

    juce::String deviceName() const
    {
        juce::String name;
        link.getDeviceName (name);
        return name;
    }

    pedal::SimClock clock { pedal::SimClock::Mode::simulated };
    pedal::VirtualMidiService service { clock };
    HookedSleeper sleeper { clock };
    midi::Midi link { service, sleeper };
    std::unique_ptr<pedal::SimulatedPedal> pedal;
    pedal::VirtualMidiService::DeviceId other = 0;
    std::unique_ptr<downloader::PortWatcher> watcher;
    int searches = 0;
    int running = 0;
    int mostAtOnce = 0;
    juce::StringArray found;
};

struct WatchCase
{
    const char* name;
    std::function<void (Watched&)> before; // the machine when watching starts
    std::function<void (Watched&)> change; // then, between two checks
    int searches;
};

void PrintTo (const WatchCase& c, std::ostream* os)
{
    *os << c.name;
}

void nothing (Watched&) {}

const WatchCase watchCases[] = {
    { "NothingChanges", [] (Watched& w)
      { w.service.addLoopback(); },
      nothing,
      0 },
    { "PedalPluggedIn", nothing, [] (Watched& w)
      { w.pedal = std::make_unique<pedal::SimulatedPedal> (w.service); },
      1 },
    { "PedalPulledOut", [] (Watched& w)
      { w.pedal = std::make_unique<pedal::SimulatedPedal> (w.service); },
      [] (Watched& w)
      { w.pedal->unplug(); },
      1 },
    // Same names as before, new identifiers: the ports held are not these.
    { "PedalReplugged", [] (Watched& w)
      { w.pedal = std::make_unique<pedal::SimulatedPedal> (w.service); },
      [] (Watched& w)
      { w.pedal = std::make_unique<pedal::SimulatedPedal> (w.service); },
      1 },
    { "OnlyAnInputAppears", nothing, [] (Watched& w)
      { w.service.addDevice ("Keyboard", {}, {}); },
      1 },
    { "OnlyAnOutputGoes", [] (Watched& w)
      { w.other = w.service.addDevice ({}, "Synth", {}); },
      [] (Watched& w)
      { w.service.removeDevice (w.other); },
      1 },
};

class PortWatcherChanges : public ::testing::TestWithParam<WatchCase>
{
};

TEST_P (PortWatcherChanges, SearchesOnceForEachChangeAndNeverOnATickAlone)
{
    Watched w;
    GetParam().before (w);
    w.watcher->start();

    w.watcher->check();
    EXPECT_EQ (w.searches, 0) << "the lists at the start are the ones seen";

    GetParam().change (w);

    for (int tick = 0; tick < 3; ++tick)
    {
        w.clock.advance (downloader::PortWatcher::checkIntervalMs);
        w.watcher->check();
    }

    EXPECT_EQ (w.searches, GetParam().searches);
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          PortWatcherChanges,
                          ::testing::ValuesIn (watchCases),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (DownloaderPortWatcher, StoppedWatcherNeitherChecksNorSearches)
{
    Watched w;
    w.watcher->start();
    ASSERT_TRUE (w.watcher->isWatching());
    w.watcher->stop();

    w.pedal = std::make_unique<pedal::SimulatedPedal> (w.service);
    w.watcher->check();

    EXPECT_FALSE (w.watcher->isWatching());
    EXPECT_EQ (w.searches, 0);
    EXPECT_EQ (w.pedal->getReport().identifyRequests, 0);
}

TEST (DownloaderPortWatcher, PedalThatTakesASecondToAnswerIsFound)
{
    Watched w;
    w.service.addLoopback ("Midi Through Port-0");
    w.watcher->start();

    pedal::PedalOptions slow;
    slow.identifyDelayMs = 1000;
    w.pedal = std::make_unique<pedal::SimulatedPedal> (w.service, slow);
    w.clock.advance (downloader::PortWatcher::checkIntervalMs);
    w.watcher->check();

    EXPECT_EQ (w.found, juce::StringArray ({ "Rova38 boot" }));
    EXPECT_EQ (w.pedal->getReport().identifyRequests, 2) << "given up in the first round, found in the late one";
}

TEST (DownloaderPortWatcher, ChangeDuringASearchStartsNoSecondSearchUntilItEnds)
{
    Watched w;
    w.watcher->start();

    // A port pair appears; the search it sets off tries that pair and waits
    // 300 ms for an identify answer. In that wait the pedal is plugged in
    // and a check comes round.
    w.service.addLoopback ("Midi Through Port-0");
    w.sleeper.duringNextSleep = [&w]
    {
        w.pedal = std::make_unique<pedal::SimulatedPedal> (w.service);
        w.watcher->check();
        EXPECT_EQ (w.searches, 1) << "no search inside a search";
    };
    w.watcher->check();

    EXPECT_EQ (w.mostAtOnce, 1);
    ASSERT_EQ (w.found, juce::StringArray ({ "none" })) << "the first search read the lists before the pedal came";

    // The pedal came after the lists were read for the first search: the next
    // check sees the change and searches again, one search at a time.
    w.clock.advance (downloader::PortWatcher::checkIntervalMs);
    w.watcher->check();

    EXPECT_EQ (w.mostAtOnce, 1);
    EXPECT_EQ (w.found, juce::StringArray ({ "none", "Rova38 boot" }));

    w.watcher->check();
    EXPECT_EQ (w.searches, 2);
}
} // namespace
