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
// It runs until the window is destroyed or until SIGTERM or SIGINT, then
// writes FILE (JSON: the answers' times, the longest stretch without an
// answer and where it lay, in seconds since the epoch) and prints the
// longest stretch on stdout. The last stretch, from the last answer to the
// end, counts too: a window that stops answering and then goes is caught.
//
// Exit code 0 once FILE is written, 1 when the display or the window cannot
// be reached, 2 for wrong arguments.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <string>
#include <vector>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void requestStop (int) { stopRequested = 1; }

// Set by the error handler: the target window went away under a request.
bool windowVanished = false;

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

    ~Prober() { XDestroyWindow (display, source); }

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

    static double steadySeconds()
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    int connection() const { return ConnectionNumber (display); }

    void finish (double endWall)
    {
        // The stretch from the last answer (or the start) to the end.
        consider (lastAnswerWall, endWall);
    }

    bool write (const std::string& path, const char* endedBy, double startWall, double endWall) const
    {
        std::ofstream out (path + ".part");
        out.setf (std::ios::fixed);
        out.precision (6);
        out << "{\n \"window\": " << target << ",\n \"startedAt\": " << startWall << ",\n \"endedAt\": " << endWall
            << ",\n \"endedBy\": \"" << endedBy << "\",\n \"positionsSent\": " << sent << ",\n \"answers\": " << answers.size()
            << ",\n \"longestWithoutAnswerS\": " << longest.seconds << ",\n \"longestFrom\": " << longest.from
            << ",\n \"longestTo\": " << longest.to << ",\n \"answeredAt\": [";

        for (std::size_t i = 0; i < answers.size(); ++i)
            out << (i == 0 ? "" : ", ") << answers[i];

        out << "]\n}\n";
        out.close();
        return out && std::rename ((path + ".part").c_str(), path.c_str()) == 0;
    }

    const Stretch& longestStretch() const { return longest; }
    std::size_t answerCount() const { return answers.size(); }

    void start (double startWall) { lastAnswerWall = startWall; }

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
        const auto now = wallSeconds();
        consider (lastAnswerWall, now);
        lastAnswerWall = now;
        answers.push_back (now);
        outstanding = false;
    }

    void consider (double from, double to)
    {
        if (to - from > longest.seconds)
            longest = { to - from, from, to };
    }

    Display* const display;
    const Window target;
    Window source = 0;
    Atom xdndEnter, xdndPosition, xdndStatus, xdndLeave, xdndActionCopy, offeredType;
    int pointX = 0, pointY = 0;
    bool outstanding = false;
    double sentAt = 0.0;
    double lastAnswerWall = 0.0;
    long sent = 0;
    std::vector<double> answers;
    Stretch longest;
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
        XCloseDisplay (display);
        return 1;
    }

    prober.enter();
    const auto period = options.periodMs / 1000.0;
    const char* endedBy = "signal";

    while (stopRequested == 0)
    {
        XSync (display, False);

        if (! prober.handleEvents())
        {
            endedBy = "window-gone";
            break;
        }

        const auto now = Prober::steadySeconds();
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

    if (std::strcmp (endedBy, "signal") == 0)
        prober.leave();

    XCloseDisplay (display);

    if (! prober.write (options.out, endedBy, startWall, endWall))
    {
        std::cerr << "rova_window_answers: cannot write " << options.out << "\n";
        return 1;
    }

    const auto& longest = prober.longestStretch();
    std::printf ("window answers: %zu in %.1f s; longest without an answer %.3f s (%.1f s to %.1f s after the start); ended by %s\n",
                 prober.answerCount(),
                 endWall - startWall,
                 longest.seconds,
                 longest.from - startWall,
                 longest.to - startWall,
                 endedBy);
    return 0;
}
