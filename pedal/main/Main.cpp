// rova38_pedal: the simulated Rova38 on this machine's MIDI ports, for the
// demo and the end-to-end runs of the shipped updater. It runs until a signal,
// its time limit or (with --exit-after-flash) the end of an update, then
// prints what it received and exits with the verdict (see --help).
//
// No JUCE message loop: on Linux JUCE's MIDI input has a thread of its own and
// the pedal's answers go out on its clock's thread, so the main thread only
// waits for the end.

#include "pedal/OsMidiPedal.h"
#include "pedal/PedalCommandLine.h"
#include "pedal/PedalSummary.h"

#include <atomic>
#include <csignal>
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

bool loadImage (const juce::String& path, pedal::PedalSummary::Bytes& image)
{
    juce::MemoryBlock data;

    if (! juce::File::getCurrentWorkingDirectory().getChildFile (path).loadFileAsData (data))
        return false;

    const auto* bytes = static_cast<const std::uint8_t*> (data.getData());
    image.assign (bytes, bytes + data.getSize());
    return true;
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

    std::signal (SIGINT, onStopSignal);
    std::signal (SIGTERM, onStopSignal);

    pedal::PedalReport report;
    bool portsFailed = false;
    juce::String ending;

    {
        pedal::OsMidiPedal pedal (settings.pedal, settings.quiet ? pedal::OsMidiPedal::Log ([] (const juce::String&) {}) : printLine);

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
    }

    const PedalSummary summary (report, settings.expectedRevision, image);
    const auto exitCode = portsFailed ? static_cast<int> (PedalSummary::noPorts) : summary.getExitCode();

    printLine ("ended: " + ending);
    printLine (summary.toText().trimEnd());
    printLine (summary.toLine());

    if (settings.reportPath.isNotEmpty()
        && ! juce::File::getCurrentWorkingDirectory().getChildFile (settings.reportPath).replaceWithText (summary.toJson() + "\n"))
        std::cerr << "rova38_pedal: cannot write " << settings.reportPath << std::endl;

    return exitCode;
}
