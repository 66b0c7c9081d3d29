#include "app/QuitSignals.h"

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
#else
    #include <atomic>
    #include <cerrno>
    #include <csignal>
    #include <fcntl.h>
    #include <iterator>
    #include <unistd.h>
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
    CompanionCloseWatcher (const message::Endpoint& endpoint, HANDLE companionEvent)
        : juce::Thread ("Companion close")
        , target (endpoint)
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
        if (WaitForMultipleObjects (2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
            target.post (new message::CloseRequest (message::CloseRequest::bySignal));
    }

    const message::Endpoint& target;
    const HANDLE closeEvent;
    const HANDLE stopEvent;
};

std::unique_ptr<CompanionCloseWatcher> watchCompanion (const message::Endpoint& endpoint)
{
    const auto name = juce::SystemStats::getEnvironmentVariable (ConsoleCompanion::closeEventVariable, {});

    if (name.isEmpty())
        return nullptr;

    const auto event = OpenEventW (SYNCHRONIZE, FALSE, name.toWideCharPointer());

    if (event == nullptr)
        return nullptr;

    return std::make_unique<CompanionCloseWatcher> (endpoint, event);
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
            onRequest = std::move (whenRequested);
        }
        SetConsoleCtrlHandler (onConsoleEvent, TRUE);
        companion = watchCompanion (endpoint);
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
namespace
{
const int handledSignals[] = { SIGINT, SIGTERM, SIGHUP };

// The write end of the pipe that wakes the watcher; -1 while nobody listens.
// A lock-free atomic is safe to read in a signal handler.
std::atomic<int> wakeFd { -1 };

void onSignal (int)
{
    // Only async-signal-safe calls here: one byte down the pipe, and errno
    // left as the interrupted code had it.
    const auto savedErrno = errno;
    const int fd = wakeFd.load();

    if (fd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    }

    errno = savedErrno;
}
} // namespace

struct QuitSignals::Platform : public juce::Thread
{
    Platform (const message::Endpoint& endpoint, std::function<void()> whenRequested)
        : juce::Thread ("Quit signals")
        , target (endpoint)
        , onRequest (std::move (whenRequested))
    {
        if (::pipe (fds) != 0)
        {
            fds[0] = fds[1] = -1;
            return;
        }

        for (const int fd : fds)
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);

        // A flood of signals must never block the handler on a full pipe.
        ::fcntl (fds[1], F_SETFL, ::fcntl (fds[1], F_GETFL) | O_NONBLOCK);

        jassert (wakeFd.load() < 0);
        wakeFd = fds[1];
        startThread();

        struct sigaction action
        {
        };
        action.sa_handler = onSignal;
        sigemptyset (&action.sa_mask);
        // Interrupted system calls (the MIDI link's, the message loop's poll)
        // carry on; the watcher does the rest.
        action.sa_flags = SA_RESTART;

        for (size_t i = 0; i < std::size (handledSignals); ++i)
            ::sigaction (handledSignals[i], &action, &previous[i]);
    }

    ~Platform() override
    {
        if (fds[0] < 0)
            return;

        for (size_t i = 0; i < std::size (handledSignals); ++i)
            ::sigaction (handledSignals[i], &previous[i], nullptr);

        wakeFd = -1;
        signalThreadShouldExit();
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write (fds[1], &byte, 1);
        stopThread (2000);

        ::close (fds[0]);
        ::close (fds[1]);
    }

    void run() override
    {
        for (;;)
        {
            char byte = 0;
            const auto got = ::read (fds[0], &byte, 1);

            if (threadShouldExit())
                return;

            if (got == 1)
            {
                target.post (new message::CloseRequest (message::CloseRequest::bySignal));

                if (onRequest)
                    onRequest();
            }
            else if (got < 0 && errno == EINTR)
                continue;
            else
                return;
        }
    }

    const message::Endpoint& target;
    const std::function<void()> onRequest;
    int fds[2] { -1, -1 };
    struct sigaction previous[std::size (handledSignals)] {};
};
#endif

QuitSignals::QuitSignals (const message::Endpoint& target, std::function<void()> onRequest)
    : platform (std::make_unique<Platform> (target, std::move (onRequest)))
{
}

QuitSignals::~QuitSignals() = default;
