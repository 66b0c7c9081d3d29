#include "app/ProcessEnding.h"

#include "app/CommandLine.h"
#include "controller/RunRecord.h"
#include "controller/Watchdog.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#if JUCE_WINDOWS
    #ifndef NOMINMAX
        #define NOMINMAX
    #endif
    #ifndef WIN32_LEAN_AND_MEAN
        #define WIN32_LEAN_AND_MEAN
    #endif
    #include <windows.h>
#else
    #include <atomic>
    #include <cerrno>
    #include <csignal>
    #include <fcntl.h>
    #include <iterator>
    #include <pthread.h>
    #include <unistd.h>
#endif

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** Everything the threads share. Made once and never destroyed: the threads
    run until the process ends, past main() and the static destructors. */
struct State
{
    std::mutex lock;
    std::condition_variable changed;

    std::deque<std::pair<FILE*, juce::String>> lines; // lock; the stream and the line
    bool lineBeingWritten = false; // lock
    std::function<void()> listener; // lock
    bool listenerRunning = false; // lock; a listener called and not yet returned
    std::optional<int> decided; // lock
    bool autoUpdate = false; // lock
    // begin() was called: this is the shipped program, whose process may be
    // ended from here. Set before the threads start, never changed.
    bool shipped = false;
    const double startedAtMs = nowMs();
    // The last bound, on a thread of its own; the shipped program's only.
    // Never destroyed, with the rest.
    std::unique_ptr<controller::Watchdog> bound;
};

std::atomic<State*> shared { nullptr };

State& state() { return *shared.load(); }

/** Writes the queued lines one at a time; a write that blocks holds only
    this thread. */
void writeLines (State& s)
{
    std::unique_lock<std::mutex> held (s.lock);

    for (;;)
    {
        s.changed.wait (held, [&s]
                        { return ! s.lines.empty(); });
        const auto [stream, line] = s.lines.front();
        s.lines.pop_front();
        s.lineBeingWritten = true;
        held.unlock();
        CommandLine::writeLine (stream, line);
        held.lock();
        s.lineBeingWritten = false;
        s.changed.notify_all();
    }
}

#if ! JUCE_WINDOWS
/** A signal has come in; on the signal thread. */
void handleSignal()
{
    auto& s = state();
    std::function<void()> listener;
    std::optional<int> decided;
    bool autoUpdate = false;
    {
        const std::lock_guard<std::mutex> held (s.lock);
        listener = s.listener;
        decided = s.decided;
        autoUpdate = s.autoUpdate;
        s.listenerRunning = static_cast<bool> (listener);
    }

    if (listener)
    {
        listener();
        const std::lock_guard<std::mutex> held (s.lock);
        s.listenerRunning = false;
        s.changed.notify_all();
        return;
    }

    // The tests' process is never ended from here.
    if (! s.shipped)
        return;

    if (! decided.has_value())
    {
        // Nothing of the run exists yet (or any more, with nothing decided):
        // it ends as a run that a signal ended before it began.
        decided = autoUpdate ? -1 : 0;

        if (autoUpdate)
            controller::RunRecord (ProcessEnding::writeLine, nowMs, s.startedAtMs).result (controller::RunRecord::Ending::signal);

        ProcessEnding::decide (*decided);
    }

    ProcessEnding::flushLines (ProcessEnding::boundMs);
    ProcessEnding::endNow (*decided);
}
#endif

State& makeState (bool shipped)
{
    auto* s = new State();
    s->shipped = shipped;

    if (shipped)
        s->bound = std::make_unique<controller::Watchdog> (nowMs);

    shared = s;
    std::thread (writeLines, std::ref (*s)).detach();
    return *s;
}

#if ! JUCE_WINDOWS
const int quitSignals[] = { SIGINT, SIGTERM, SIGHUP };

// The write end of the pipe that wakes the signal thread. A lock-free atomic
// is safe to read in a signal handler.
std::atomic<int> wakeFd { -1 };
int readFd = -1;

void onSignal (int)
{
    // Only async-signal-safe calls here: one byte down the pipe, and errno
    // left as the interrupted code had it.
    const auto savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (wakeFd.load(), &byte, 1);
    errno = savedErrno;
}

void installHandler()
{
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    // Interrupted system calls (the MIDI link's, the message loop's poll)
    // carry on; the signal thread does the rest.
    action.sa_flags = SA_RESTART;

    for (const int signalNumber : quitSignals)
        ::sigaction (signalNumber, &action, nullptr);
}

sigset_t quitSignalSet()
{
    sigset_t set;
    sigemptyset (&set);

    for (const int signalNumber : quitSignals)
        sigaddset (&set, signalNumber);

    return set;
}

void takeSignalBytes()
{
    for (;;)
    {
        char bytes[64];
        const auto got = ::read (readFd, bytes, sizeof (bytes));

        if (got > 0)
            handleSignal();
        else if (got < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

void startSignalThread()
{
    int fds[2];

    if (::pipe (fds) != 0)
        return;

    for (const int fd : fds)
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);

    // A flood of signals must never block the handler on a full pipe.
    ::fcntl (fds[1], F_SETFL, ::fcntl (fds[1], F_GETFL) | O_NONBLOCK);
    readFd = fds[0];
    wakeFd = fds[1];

    // Started with the signals blocked, so it never runs the handler itself.
    std::thread (takeSignalBytes).detach();
}
#endif
} // namespace

void ProcessEnding::blockSignals()
{
#if ! JUCE_WINDOWS
    const auto set = quitSignalSet();
    ::pthread_sigmask (SIG_BLOCK, &set, nullptr);
#endif
}

void ProcessEnding::begin()
{
    blockSignals();
    // Before the pipe is made, which would otherwise take a closed standard
    // descriptor's number.
    CommandLine::prepareStandardStreams();
#if ! JUCE_WINDOWS
    startSignalThread();
    installHandler();
#endif
    makeState (true);
}

void ProcessEnding::takeSignals (bool autoUpdate)
{
    if (shared.load() == nullptr)
        return;

    {
        auto& s = state();
        const std::lock_guard<std::mutex> held (s.lock);
        s.autoUpdate = autoUpdate;
    }

#if ! JUCE_WINDOWS
    // JUCE's message loop puts in a SIGINT handler of its own, which only
    // asks the application to quit.
    installHandler();
    const auto set = quitSignalSet();
    ::pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
#endif
}

void ProcessEnding::watchSignals()
{
    if (shared.load() != nullptr)
        return;

    makeState (false);
#if ! JUCE_WINDOWS
    const auto set = quitSignalSet();
    sigset_t previous;
    ::pthread_sigmask (SIG_BLOCK, &set, &previous);
    startSignalThread();
    ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    installHandler();
#endif
}

bool ProcessEnding::hasBegun()
{
    const auto* s = shared.load();
    return s != nullptr && s->shipped;
}

double ProcessEnding::millisecondsSinceStart()
{
    const auto* s = shared.load();
    return s != nullptr ? nowMs() - s->startedAtMs : 0.0;
}

void ProcessEnding::setSignalListener (std::function<void()> listener)
{
    if (shared.load() == nullptr)
        return;

    auto& s = state();
    std::unique_lock<std::mutex> held (s.lock);
    s.listener = std::move (listener);

    // A listener that is running uses what its owner is about to destroy:
    // its owner waits for it to return.
    s.changed.wait (held, [&s]
                    { return ! s.listenerRunning; });
}

namespace
{
void queueLine (FILE* stream, const juce::String& line)
{
    if (shared.load() == nullptr)
    {
        CommandLine::writeLine (stream, line);
        return;
    }

    auto& s = state();
    const std::lock_guard<std::mutex> held (s.lock);
    s.lines.emplace_back (stream, line);
    s.changed.notify_all();
}
} // namespace

void ProcessEnding::writeLine (const juce::String& line) { queueLine (stdout, line); }

void ProcessEnding::writeErrorLine (const juce::String& line) { queueLine (stderr, line); }

bool ProcessEnding::flushLines (int timeoutMs)
{
    if (shared.load() == nullptr)
        return true;

    auto& s = state();
    std::unique_lock<std::mutex> held (s.lock);
    return s.changed.wait_for (held, std::chrono::milliseconds (timeoutMs), [&s]
                               { return s.lines.empty() && ! s.lineBeingWritten; });
}

void ProcessEnding::decide (int exitCode)
{
    if (! hasBegun())
        return;

    auto& s = state();
    {
        const std::lock_guard<std::mutex> held (s.lock);

        if (s.decided.has_value())
            return;

        s.decided = exitCode;
    }

    s.bound->arm (nowMs() + boundMs, [exitCode]
                  { endAfterLastLines (exitCode); });
}

std::optional<int> ProcessEnding::decidedCode()
{
    if (shared.load() == nullptr)
        return std::nullopt;

    auto& s = state();
    const std::lock_guard<std::mutex> held (s.lock);
    return s.decided;
}

void ProcessEnding::endAfterLastLines (int exitCode)
{
    flushLines (lastLinesMs);
    endNow (exitCode);
}

void ProcessEnding::endNow (int exitCode)
{
#if JUCE_WINDOWS
    // Not ExitProcess: that runs every DLL's detach (winmm's, the MIDI
    // driver's), which a thread stuck in the driver can hold up.
    ::TerminateProcess (::GetCurrentProcess(), static_cast<UINT> (exitCode));
#endif
    // No static destructors, no atexit handlers: a thread stuck in a driver
    // call may hold what they would wait for. No flush either: every line is
    // flushed as it is written, and a thread stuck writing to a pipe that
    // nobody reads holds the stream's lock that a flush would wait on.
    std::_Exit (exitCode);
}
