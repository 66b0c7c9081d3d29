// rova38_pedal: the simulated Rova38 on this machine's MIDI ports, for the
// demo and the end-to-end runs of the shipped updater. It runs until a signal,
// its time limit or (with --exit-after-flash) the end of an update, then
// prints what it received and exits with the verdict (see --help).
//
// With --usb it is a USB-MIDI device instead (a configfs gadget on the
// machine's device controller; see UsbMidiPedal), seen through the kernel's
// USB audio driver as the real pedal on a cable would be.
//
// No JUCE message loop: on Linux JUCE's MIDI input has a thread of its own and
// the pedal's answers go out on its clock's thread, so the main thread only
// waits for the end. SIGINT and SIGTERM only end that wait, so the pedal is
// destroyed as usual and a USB gadget is removed.

#include "pedal/OsMidiPedal.h"
#include "pedal/PedalCommandLine.h"
#include "pedal/PedalEventJson.h"
#include "pedal/PedalSummary.h"
#include "pedal/UsbMidiPedal.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>

namespace
{
std::atomic<int> stopSignal { 0 };

extern "C" void onStopSignal (int signalNumber)
{
    stopSignal = signalNumber;
}

std::mutex outputLock;

void printLine (const juce::String& line)
{
    const std::lock_guard<std::mutex> sl (outputLock);
    std::cout << line << std::endl;
}

// The event stream: its reader (often at the other end of a pipe) acts on
// each line as it comes, so every line is flushed.
std::mutex eventsLock;
std::ofstream eventsFile;

void writeEvent (const juce::String& line)
{
    const std::lock_guard<std::mutex> sl (eventsLock);
    eventsFile << line << std::endl;
}

bool loadImage (const juce::String& path, pedal::PedalSummary::Bytes& image)
{
    juce::MemoryBlock data;

    if (! juce::File::getCurrentWorkingDirectory().getChildFile (path).loadFileAsData (data))
        return false;

    const auto* bytes = static_cast<const std::uint8_t*> (data.getData());
    image.assign (bytes, bytes + data.getSize());
    return true;
}

/** Waits on the main thread for the end of the pedal's life; returns why it ended. */
juce::String runUntilTheEnd (const pedal::PedalHost& pedal, const pedal::PedalCommandLine::Settings& settings, bool& portsFailed, pedal::PedalReport& report, juce::int64& endedAtMs)
{
    juce::String ending;
    const auto deadline = settings.timeoutSeconds > 0 ? static_cast<juce::int64> (settings.timeoutSeconds) * 1000
                                                      : std::numeric_limits<juce::int64>::max();

    for (;;)
    {
        if (const auto s = stopSignal.load(); s != 0)
        {
            ending = juce::String ("signal ") + (s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM"
                                                                                       : juce::String (s));
            break;
        }

        const auto status = pedal.getStatus();
        const auto now = pedal.now();

        if (status.portsFailed)
        {
            portsFailed = true;
            ending = "no ports";
            break;
        }

        if (now >= deadline)
        {
            ending = "time limit of " + juce::String (settings.timeoutSeconds) + " s";
            break;
        }

        // After a flash the updater restarts its link and reads the
        // revision, perhaps several times; the pedal stays until it has
        // answered and the updater has gone quiet. A pedal that never
        // comes back has nothing more to answer.
        if (settings.exitAfterFlash && status.flashed)
        {
            const bool answered = status.revisionRepliesSinceFlash > 0 || ! settings.pedal.comesBackAfterRestart;
            const auto quietSince = std::max (status.lastMessageAtMs, status.flashedAtMs);

            if (answered && now - quietSince >= settings.quietMs)
            {
                ending = "flashed, and the updater is done";
                break;
            }
        }

        juce::Thread::sleep (20);
    }

    report = pedal.getReport();
    endedAtMs = pedal.now();
    return ending;
}
} // namespace

int main (int argc, char* argv[])
{
    using pedal::PedalSummary;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    pedal::PedalCommandLine::Settings settings;
    juce::String error;

    if (! pedal::PedalCommandLine::parse (arguments, settings, error))
    {
        std::cerr << "rova38_pedal: " << error << " (try --help)" << std::endl;
        return PedalSummary::badCommandLine;
    }

    if (settings.showHelp)
    {
        std::cout << pedal::PedalCommandLine::getHelpText();
        return 0;
    }

    std::optional<PedalSummary::Bytes> image;

    if (settings.imagePath.isNotEmpty())
    {
        image.emplace();

        if (! loadImage (settings.imagePath, *image))
        {
            std::cerr << "rova38_pedal: cannot read the image " << settings.imagePath << std::endl;
            return PedalSummary::badCommandLine;
        }
    }

    if (settings.eventsPath.isNotEmpty())
    {
        eventsFile.open (juce::File::getCurrentWorkingDirectory().getChildFile (settings.eventsPath).getFullPathName().toStdString());

        if (! eventsFile)
        {
            std::cerr << "rova38_pedal: cannot write the events to " << settings.eventsPath << std::endl;
            return PedalSummary::badCommandLine;
        }
    }

    const auto events = settings.eventsPath.isNotEmpty() ? pedal::PedalHost::Events (writeEvent) : pedal::PedalHost::Events();

    std::signal (SIGINT, onStopSignal);
    std::signal (SIGTERM, onStopSignal);

    pedal::PedalReport report;
    bool portsFailed = false;
    juce::String ending;
    juce::int64 endedAtMs = 0;
    const auto log = settings.quiet ? pedal::PedalHost::Log ([] (const juce::String&) {}) : printLine;

    if (settings.usb)
    {
        pedal::UsbMidiPedal pedal (settings.pedal, log, events);
        ending = runUntilTheEnd (pedal, settings, portsFailed, report, endedAtMs);
    }
    else
    {
        pedal::OsMidiPedal pedal (settings.pedal, log, events);
        ending = runUntilTheEnd (pedal, settings, portsFailed, report, endedAtMs);
    }

    const PedalSummary summary (report, settings.expectedRevision, image);
    const auto exitCode = portsFailed ? static_cast<int> (PedalSummary::noPorts) : summary.getExitCode();

    printLine ("ended: " + ending);
    printLine (summary.toText().trimEnd());
    printLine (summary.toLine());

    if (settings.reportPath.isNotEmpty()
        && ! juce::File::getCurrentWorkingDirectory().getChildFile (settings.reportPath).replaceWithText (summary.toJson() + "\n"))
        std::cerr << "rova38_pedal: cannot write " << settings.reportPath << std::endl;

    // Last, after the report is written: a reader that sees it may read the report.
    if (events)
        events (pedal::PedalEventJson::toLine (pedal::PedalEventJson::ended (ending, exitCode), endedAtMs));

    return exitCode;
}
