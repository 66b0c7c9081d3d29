#include "app/DisplayCheck.h"

#if JUCE_LINUX || JUCE_BSD
    #include <chrono>
    #include <condition_variable>
    #include <cstdlib>
    #include <dlfcn.h>
    #include <fcntl.h>
    #include <memory>
    #include <mutex>
    #include <thread>
    #include <unistd.h>

namespace
{
/** Points stderr at /dev/null until destroyed: Xlib prints the server's
    reason for a refusal ("No protocol specified") by itself. */
class QuietStderr
{
public:
    QuietStderr()
    {
        const int nothing = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);

        if (nothing < 0)
            return;

        saved = ::dup (STDERR_FILENO);

        if (saved >= 0)
            ::dup2 (nothing, STDERR_FILENO);

        ::close (nothing);
    }

    ~QuietStderr()
    {
        if (saved < 0)
            return;

        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
    }

private:
    int saved = -1;

    JUCE_DECLARE_NON_COPYABLE (QuietStderr)
};
} // namespace

bool DisplayCheck::canOpenWindows (int limitMs)
{
    // The library stays loaded: JUCE loads the same one for its windows, and
    // unloading Xlib after a connection has been made is not safe.
    void* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (xlib == nullptr)
        xlib = ::dlopen ("libX11.so", RTLD_LAZY | RTLD_LOCAL);

    if (xlib == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (xlib, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<CloseDisplay> (::dlsym (xlib, "XCloseDisplay"));

    if (openDisplay == nullptr || closeDisplay == nullptr)
        return false;

    // A server that takes the connection and never answers (a stalled SSH
    // tunnel, a hung X server) holds XOpenDisplay for good: the attempt runs
    // on a thread of its own, which is left behind if it does not return in
    // time. Its state is shared, so it may finish after this has returned.
    struct Attempt
    {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false; // lock
        bool opened = false; // lock
    };

    const auto attempt = std::make_shared<Attempt>();
    const QuietStderr quiet;

    std::thread ([attempt, openDisplay, closeDisplay]
                 {
                     void* display = openDisplay (nullptr);

                     if (display != nullptr)
                         closeDisplay (display);

                     const std::lock_guard<std::mutex> held (attempt->lock);
                     attempt->done = true;
                     attempt->opened = display != nullptr;
                     attempt->finished.notify_all(); })
        .detach();

    std::unique_lock<std::mutex> held (attempt->lock);
    attempt->finished.wait_for (held, std::chrono::milliseconds (limitMs), [&attempt]
                                { return attempt->done; });
    return attempt->done && attempt->opened;
}

namespace
{
std::function<void()> lostHandler; // set once on the message thread, before any loss

int onIOError (void*)
{
    if (lostHandler)
        lostHandler();

    // Not reached when the handler ends the process as it must.
    std::_Exit (255);
}
} // namespace

void DisplayCheck::whenLost (std::function<void()> whenLostToUse)
{
    // The library JUCE has loaded already: the handler is Xlib's, one per
    // process.
    void* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);

    if (xlib == nullptr)
        xlib = ::dlopen ("libX11.so", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);

    if (xlib == nullptr)
        return;

    using IOErrorHandler = int (*) (void*);
    using SetIOErrorHandler = IOErrorHandler (*) (IOErrorHandler);
    const auto setHandler = reinterpret_cast<SetIOErrorHandler> (::dlsym (xlib, "XSetIOErrorHandler"));

    if (setHandler == nullptr)
        return;

    lostHandler = std::move (whenLostToUse);
    setHandler (onIOError);
}

#else

bool DisplayCheck::canOpenWindows (int)
{
    return true;
}

void DisplayCheck::whenLost (std::function<void()>) {}

#endif
