#pragma once

#include "messages/Endpoint.h"

#include <functional>
#include <memory>

/**
    Turns the system's requests to end the program into the close request that
    the window's close button sends, so that a run ends the same way and the
    controller fixes the exit status: on Linux and macOS the signals SIGINT
    (Ctrl-C), SIGTERM and SIGHUP, on Windows the console's Ctrl-C, Ctrl-Break
    and close, and the close event of the console companion that started it
    (Rova38Updater.com, see ConsoleCompanion). On Linux and macOS the signals
    themselves are ProcessEnding's for the process's whole life (no signal
    ever ends it by its default action); this takes them only while it
    exists, and without it a signal ends the process as ProcessEnding says.
    On Windows the console's handler is in place while this exists.

    Only one may exist at a time.

    Threads: construct and destroy on the message thread. The close request is
    posted from ProcessEnding's signal thread (POSIX) or from the system's
    console thread and from the companion's watcher thread (Windows); posting
    is safe from any thread.
*/
class QuitSignals
{
public:
    /** Posts a new message::CloseRequest to target for each request, then
        calls onRequest (if set) on the same thread: the close may never be
        delivered while the message thread is blocked, and onRequest is how
        the process still ends. target must outlive this object. */
    explicit QuitSignals (const message::Endpoint& target, std::function<void()> onRequest = {});
    ~QuitSignals();

private:
    struct Platform;
    std::unique_ptr<Platform> platform;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitSignals)
};
