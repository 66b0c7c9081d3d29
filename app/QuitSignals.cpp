#include "app/QuitSignals.h"

#include "app/ProcessEnding.h"
#include "app/console/ConsoleCompanion.h"
#include "messages/Messages.h"

#if JUCE_WINDOWS
    #ifndef NOMINMAX
        #define NOMINMAX
    #endif
    #ifndef WIN32_LEAN_AND_MEAN
        #define WIN32_LEAN_AND_MEAN
    #endif
    #include <mutex>
    #include <windows.h>
#endif

#if JUCE_WINDOWS
namespace
{
// The console's handler runs on a thread that the system starts for it.
std::mutex targetLock;
const message::Endpoint* target = nullptr; // guarded by targetLock
std::function<void()> onRequest; // guarded by targetLock

BOOL WINAPI onConsoleEvent (DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;

    {
        const std::lock_guard<std::mutex> guard (targetLock);
        if (target != nullptr)
            target->post (new message::CloseRequest (message::CloseRequest::bySignal));

        if (target != nullptr && onRequest)
            onRequest();
    }

    // Once this returns from a console close, the system ends the process at
    // once: give the updater up to 3 s to stop its run and go by itself.
    if (event == CTRL_CLOSE_EVENT)
    {
        for (int i = 0; i < 60; ++i)
        {
            {
                const std::lock_guard<std::mutex> guard (targetLock);
                if (target == nullptr)
                    break;
            }
            Sleep (50);
        }
    }

    return TRUE;
}

/** Started by the console companion (Rova38Updater.com), the updater has no
    console: the console's Ctrl-C and close reach the companion, which sets
    the event that its environment variable names. This thread waits for it. */
struct CompanionCloseWatcher : public juce::Thread
{
    CompanionCloseWatcher (const message::Endpoint& endpoint, std::function<void()> whenRequested, HANDLE companionEvent)
        : juce::Thread ("Companion close")
        , target (endpoint)
        , onRequest (std::move (whenRequested))
        , closeEvent (companionEvent)
        , stopEvent (CreateEventW (nullptr, TRUE, FALSE, nullptr))
    {
        if (stopEvent != nullptr)
            startThread();
    }

    ~CompanionCloseWatcher() override
    {
        if (stopEvent != nullptr)
        {
            SetEvent (stopEvent);
            stopThread (2000);
            CloseHandle (stopEvent);
        }
        CloseHandle (closeEvent);
    }

    void run() override
    {
        const HANDLE events[] = { closeEvent, stopEvent };

        // The event stays set: one close request, then this thread is done.
        // The ending starts here as for the console's own events: a blocked
        // message thread must not hold the process.
        if (WaitForMultipleObjects (2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
        {
            target.post (new message::CloseRequest (message::CloseRequest::bySignal));

            if (onRequest)
                onRequest();
        }
    }

    const message::Endpoint& target;
    const std::function<void()> onRequest;
    const HANDLE closeEvent;
    const HANDLE stopEvent;
};

std::unique_ptr<CompanionCloseWatcher> watchCompanion (const message::Endpoint& endpoint, std::function<void()> whenRequested)
{
    const auto name = juce::SystemStats::getEnvironmentVariable (ConsoleCompanion::closeEventVariable, {});

    if (name.isEmpty())
        return nullptr;

    const auto event = OpenEventW (SYNCHRONIZE, FALSE, name.toWideCharPointer());

    if (event == nullptr)
        return nullptr;

    return std::make_unique<CompanionCloseWatcher> (endpoint, std::move (whenRequested), event);
}
} // namespace

struct QuitSignals::Platform
{
    Platform (const message::Endpoint& endpoint, std::function<void()> whenRequested)
    {
        {
            const std::lock_guard<std::mutex> guard (targetLock);
            jassert (target == nullptr);
            target = &endpoint;
            onRequest = whenRequested;
        }
        SetConsoleCtrlHandler (onConsoleEvent, TRUE);
        companion = watchCompanion (endpoint, std::move (whenRequested));
    }

    ~Platform()
    {
        companion.reset();
        SetConsoleCtrlHandler (onConsoleEvent, FALSE);
        const std::lock_guard<std::mutex> guard (targetLock);
        target = nullptr;
        onRequest = nullptr;
    }

    std::unique_ptr<CompanionCloseWatcher> companion;
};

#else
// The signals themselves are ProcessEnding's, for the process's whole life:
// this only takes them while the run's parts exist.
struct QuitSignals::Platform
{
    Platform (const message::Endpoint& endpoint, std::function<void()> whenRequested)
    {
        ProcessEnding::watchSignals();
        ProcessEnding::setSignalListener ([&endpoint, onRequest = std::move (whenRequested)]
                                          {
                                              endpoint.post (new message::CloseRequest (message::CloseRequest::bySignal));

                                              if (onRequest)
                                                  onRequest(); });
    }

    ~Platform() { ProcessEnding::setSignalListener ({}); }
};
#endif

QuitSignals::QuitSignals (const message::Endpoint& target, std::function<void()> onRequest)
    : platform (std::make_unique<Platform> (target, std::move (onRequest)))
{
}

QuitSignals::~QuitSignals() = default;
