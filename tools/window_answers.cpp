// Times how a window answers round trips through the X server, for the
// end-to-end rows: whether the updater's message thread is free to handle
// what the desktop sends it, from the moment its window shows to its end.
//
//   rova_window_answers --window ID --out FILE [--period-ms 100]
//
// The window managers' own liveness check (_NET_WM_PING) is answered by JUCE
// only on windows that announce it, which JUCE's do not, so the round trip
// here is a drag-and-drop position: an XdndPosition client message, which
// JUCE handles on its message thread and answers with XdndStatus. A drag
// enters once (XdndEnter, offering only a type that JUCE takes for no data,
// so nothing is fetched or dropped) and then a position is sent every period
// once the last one has been answered, at the same place each time.
//
// A window that goes quiet is not always the updater's fault: in an emulated
// guest beside other guests the X server, or the whole guest, can be held up
// for seconds. So two controls run beside the window on the same clock: a
// connection of its own that makes a round trip to the same server every
// period (the server's and the machine's answer, with no window behind it),
// and a thread that sleeps 10 ms again and again and keeps how late it woke
// (the guest's scheduler). A silence of the window that the control shares
// is the machine's; one while the control answered and the thread woke on
// time is the window's own.
//
// It runs until the window is destroyed or until SIGTERM or SIGINT, then
// writes FILE (JSON: the answers' times, the longest stretch without an
// answer and where it lay, in seconds since the epoch; the same for the
// control under "control", null when it could not connect; under "wakes"
// how many wake-ups, the latest and when, and every wake-up later than
// "keptOverS" as [when it woke, how late]) and prints the longest stretches
// on stdout. The last stretch, from the last answer to the end, counts too:
// a window that stops answering and then goes is caught.
//
// Exit code 0 once FILE is written, 1 when the display or the window cannot
// be reached, 2 for wrong arguments.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void requestStop (int) { stopRequested = 1; }

// Set by the error handler: the target window went away under a request.
// Only the window's connection makes requests that can fail so.
std::atomic<bool> windowVanished { false };

int noteError (Display*, XErrorEvent* error)
{
    if (error->error_code == BadWindow)
        windowVanished = true;

    return 0;
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::system_clock::now().time_since_epoch()).count();
}

double steadySeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Options
{
    Window target = 0;
    std::string out;
    int periodMs = 100;
};

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];

        if (name == "--window")
            options.target = static_cast<Window> (std::strtoul (value.c_str(), nullptr, 0));
        else if (name == "--out")
            options.out = value;
        else if (name == "--period-ms")
            options.periodMs = std::atoi (value.c_str());
        else
            return false;
    }

    return argc % 2 == 1 && options.target != 0 && ! options.out.empty() && options.periodMs > 0;
}

struct Stretch
{
    double seconds = 0.0;
    double from = 0.0;
    double to = 0.0;
};

/** When something answered, and the longest stretch without an answer:
    from the start to the first, between two, and from the last to the end. */
class AnswerLog
{
public:
    void start (double startWall) { lastWall = startWall; }

    void answered (double wall)
    {
        consider (lastWall, wall);
        lastWall = wall;
        times.push_back (wall);
    }

    void finish (double endWall) { consider (lastWall, endWall); }

    void writeFields (std::ostream& out, const char* indent) const
    {
        out << indent << "\"answers\": " << times.size() << ",\n"
            << indent << "\"longestWithoutAnswerS\": " << longest.seconds << ",\n"
            << indent << "\"longestFrom\": " << longest.from << ",\n"
            << indent << "\"longestTo\": " << longest.to << ",\n"
            << indent << "\"answeredAt\": [";

        for (std::size_t i = 0; i < times.size(); ++i)
            out << (i == 0 ? "" : ", ") << times[i];

        out << "]";
    }

    const Stretch& longestStretch() const { return longest; }
    std::size_t count() const { return times.size(); }

private:
    void consider (double from, double to)
    {
        if (to - from > longest.seconds)
            longest = { to - from, from, to };
    }

    double lastWall = 0.0;
    std::vector<double> times;
    Stretch longest;
};

/** What the controls' threads wait on between rounds, so that the end does
    not wait out a period. */
class StopSignal
{
public:
    /** Waits SECONDS; true once the end has been asked for. */
    bool waitFor (double seconds)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::duration<double> (seconds), [this]
                                 { return stopped; });
    }

    bool isStopped()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return stopped;
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            stopped = true;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
};

/** The same server's answer on a connection of its own, with no window
    behind it: a round trip (XSync, a GetInputFocus request) each period
    after the last answer, as the window's positions go. It owns its Display
    and no other thread touches it. */
class ServerControl
{
public:
    ServerControl (Display* d, double periodSeconds)
        : period (periodSeconds)
        , display (d)
    {
    }

    ~ServerControl() { XCloseDisplay (display); }

    void run (StopSignal& stop, double startWall)
    {
        log.start (startWall);

        do
        {
            XSync (display, False);
            log.answered (wallSeconds());
        } while (! stop.waitFor (period));
    }

    AnswerLog log;
    const double period;

private:
    Display* const display;
};

/** The scheduler's side: a thread that sleeps a short period again and
    again and notes how late it woke. A wake-up late by more than keptOverS
    is kept with when it woke; the rest only count. */
class WakeWatch
{
public:
    static constexpr double period = 0.010;
    static constexpr double keptOverS = 0.050;

    void run (StopSignal& stop)
    {
        while (! stop.isStopped())
        {
            const auto due = steadySeconds() + period;
            std::this_thread::sleep_for (std::chrono::duration<double> (period));
            const auto late = steadySeconds() - due;
            const auto wall = wallSeconds();
            ++count;

            if (late > longest.first)
                longest = { late, wall };

            if (late > keptOverS)
                kept.emplace_back (wall, late);
        }
    }

    void writeFields (std::ostream& out) const
    {
        out << "  \"periodMs\": " << period * 1000.0 << ",\n  \"count\": " << count << ",\n  \"keptOverS\": " << keptOverS
            << ",\n  \"longestLateS\": " << longest.first << ",\n  \"longestLateAt\": " << longest.second << ",\n  \"late\": [";

        for (std::size_t i = 0; i < kept.size(); ++i)
            out << (i == 0 ? "" : ", ") << "[" << kept[i].first << ", " << kept[i].second << "]";

        out << "]";
    }

    // (how late, the wall time it woke)
    std::pair<double, double> longest { 0.0, 0.0 };
    long count = 0;

private:
    // (the wall time it woke, how late)
    std::vector<std::pair<double, double>> kept;
};

class Prober
{
public:
    Prober (Display* d, Window t)
        : display (d)
        , target (t)
    {
        xdndEnter = XInternAtom (display, "XdndEnter", False);
        xdndPosition = XInternAtom (display, "XdndPosition", False);
        xdndStatus = XInternAtom (display, "XdndStatus", False);
        xdndLeave = XInternAtom (display, "XdndLeave", False);
        xdndActionCopy = XInternAtom (display, "XdndActionCopy", False);
        // No text and no file list: JUCE asks no data for it.
        offeredType = XInternAtom (display, "application/x-rova-window-answers", False);

        source = XCreateWindow (display, DefaultRootWindow (display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
        XSelectInput (display, target, StructureNotifyMask);
    }

    /** The connection is the prober's from here on: it is closed last. */
    ~Prober()
    {
        XDestroyWindow (display, source);
        XCloseDisplay (display);
    }

    /** The middle of the window on the screen, where every position points. */
    bool locate()
    {
        XWindowAttributes attributes;

        if (XGetWindowAttributes (display, target, &attributes) == 0 || windowVanished)
            return false;

        Window child;
        XTranslateCoordinates (display, target, DefaultRootWindow (display), attributes.width / 2, attributes.height / 2, &pointX, &pointY, &child);
        return ! windowVanished;
    }

    void enter()
    {
        auto message = clientMessage (xdndEnter);
        // Version 3 (what JUCE speaks), the types in the message itself.
        message.xclient.data.l[1] = 3L << 24;
        message.xclient.data.l[2] = static_cast<long> (offeredType);
        send (message);
        // JUCE answers the enter as it answers a position.
        outstanding = true;
        sentAt = steadySeconds();
    }

    void position()
    {
        auto message = clientMessage (xdndPosition);
        message.xclient.data.l[2] = (static_cast<long> (pointX) << 16) | (pointY & 0xffff);
        message.xclient.data.l[3] = CurrentTime;
        message.xclient.data.l[4] = static_cast<long> (xdndActionCopy);
        send (message);
        outstanding = true;
        sentAt = steadySeconds();
        ++sent;
    }

    void leave()
    {
        if (! windowVanished)
            send (clientMessage (xdndLeave));
    }

    /** Handles what has arrived; false once the window is gone. */
    bool handleEvents()
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            if (event.type == DestroyNotify && event.xdestroywindow.window == target)
                windowVanished = true;
            else if (event.type == ClientMessage && event.xclient.message_type == xdndStatus
                     && static_cast<Window> (event.xclient.data.l[0]) == target)
                answered();
        }

        return ! windowVanished;
    }

    bool isOutstanding() const { return outstanding; }
    double lastSentAt() const { return sentAt; }

    int connection() const { return ConnectionNumber (display); }

    void finish (double endWall) { log.finish (endWall); }

    bool write (const std::string& path, const char* endedBy, double startWall, double endWall, const ServerControl* control, const WakeWatch& wakes) const
    {
        std::ofstream out (path + ".part");
        out.setf (std::ios::fixed);
        out.precision (6);
        out << "{\n \"window\": " << target << ",\n \"startedAt\": " << startWall << ",\n \"endedAt\": " << endWall
            << ",\n \"endedBy\": \"" << endedBy << "\",\n \"positionsSent\": " << sent << ",\n";
        log.writeFields (out, " ");
        out << ",\n \"control\": ";

        if (control == nullptr)
        {
            out << "null";
        }
        else
        {
            out << "{\n  \"periodMs\": " << control->period * 1000.0 << ",\n";
            control->log.writeFields (out, "  ");
            out << "\n }";
        }

        out << ",\n \"wakes\": {\n";
        wakes.writeFields (out);
        out << "\n }\n}\n";
        out.close();
        return out && std::rename ((path + ".part").c_str(), path.c_str()) == 0;
    }

    const AnswerLog& answers() const { return log; }

    void start (double startWall) { log.start (startWall); }

private:
    XEvent clientMessage (Atom type) const
    {
        XEvent event;
        std::memset (&event, 0, sizeof (event));
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = target;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long> (source);
        return event;
    }

    void send (XEvent message)
    {
        XSendEvent (display, target, False, NoEventMask, &message);
        XFlush (display);
    }

    void answered()
    {
        log.answered (wallSeconds());
        outstanding = false;
    }

    Display* const display;
    const Window target;
    Window source = 0;
    Atom xdndEnter, xdndPosition, xdndStatus, xdndLeave, xdndActionCopy, offeredType;
    int pointX = 0, pointY = 0;
    bool outstanding = false;
    double sentAt = 0.0;
    long sent = 0;
    AnswerLog log;
};
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parse (argc, argv, options))
    {
        std::cerr << "usage: rova_window_answers --window ID --out FILE [--period-ms 100]\n";
        return 2;
    }

    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);

    // Each thread has a connection of its own, but Xlib keeps some state
    // for all of them (the list of displays, the error handler).
    XInitThreads();
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::cerr << "rova_window_answers: no display\n";
        return 1;
    }

    XSetErrorHandler (noteError);
    Prober prober (display, options.target);

    const auto startWall = wallSeconds();
    prober.start (startWall);

    if (! prober.locate())
    {
        std::cerr << "rova_window_answers: no window " << options.target << "\n";
        return 1;
    }

    const auto period = options.periodMs / 1000.0;
    std::unique_ptr<ServerControl> control;

    if (auto* controlDisplay = XOpenDisplay (nullptr))
        control = std::make_unique<ServerControl> (controlDisplay, period);
    else
        std::cerr << "rova_window_answers: no second connection to the display; no control\n";

    WakeWatch wakes;
    StopSignal stopControls;
    std::vector<std::thread> controls;
    {
        // The controls' threads take no signal: a stop request wakes the
        // window's loop out of its poll.
        sigset_t stopSignals, previous;
        sigemptyset (&stopSignals);
        sigaddset (&stopSignals, SIGTERM);
        sigaddset (&stopSignals, SIGINT);
        pthread_sigmask (SIG_BLOCK, &stopSignals, &previous);

        if (control != nullptr)
            controls.emplace_back ([&]
                                   { control->run (stopControls, startWall); });

        controls.emplace_back ([&]
                               { wakes.run (stopControls); });
        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }

    prober.enter();
    const char* endedBy = "signal";

    while (stopRequested == 0)
    {
        XSync (display, False);

        if (! prober.handleEvents())
        {
            endedBy = "window-gone";
            break;
        }

        const auto now = steadySeconds();
        const auto due = prober.lastSentAt() + period;

        if (! prober.isOutstanding() && now >= due)
        {
            prober.position();
            continue;
        }

        // Woken by the answer, or at the next position due, or every period
        // to look at the stop request.
        const auto waitS = prober.isOutstanding() ? period : std::min (period, due - now);
        pollfd descriptor { prober.connection(), POLLIN, 0 };
        poll (&descriptor, 1, std::max (1, static_cast<int> (waitS * 1000.0)));
    }

    const auto endWall = wallSeconds();
    prober.finish (endWall);
    stopControls.stop();

    for (auto& thread : controls)
        thread.join();

    if (control != nullptr)
        control->log.finish (endWall);

    if (std::strcmp (endedBy, "signal") == 0)
        prober.leave();

    if (! prober.write (options.out, endedBy, startWall, endWall, control.get(), wakes))
    {
        std::cerr << "rova_window_answers: cannot write " << options.out << "\n";
        return 1;
    }

    const auto& longest = prober.answers().longestStretch();
    std::printf ("window answers: %zu in %.1f s; longest without an answer %.3f s (%.1f s to %.1f s after the start); ended by %s\n",
                 prober.answers().count(),
                 endWall - startWall,
                 longest.seconds,
                 longest.from - startWall,
                 longest.to - startWall,
                 endedBy);

    if (control != nullptr)
    {
        const auto& quiet = control->log.longestStretch();
        std::printf ("control answers: %zu; longest without an answer %.3f s (%.1f s to %.1f s after the start)\n",
                     control->log.count(),
                     quiet.seconds,
                     quiet.from - startWall,
                     quiet.to - startWall);
    }

    std::printf ("wake-ups: %ld every %.0f ms; the latest %.3f s late (%.1f s after the start)\n",
                 wakes.count,
                 WakeWatch::period * 1000.0,
                 wakes.longest.first,
                 wakes.longest.second - startWall);
    return 0;
}
