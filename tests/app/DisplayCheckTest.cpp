#include "app/DisplayCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#if JUCE_LINUX || JUCE_BSD
    #include <arpa/inet.h>
    #include <netinet/in.h>
    #include <sys/socket.h>
    #include <unistd.h>
    #include <utility>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD

/** Sets or removes an environment variable and puts it back afterwards. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, std::optional<std::string> value)
        : name (nameToSet)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        if (value.has_value())
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* const name;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};

std::optional<std::string> environment (const char* name)
{
    if (const auto* value = std::getenv (name))
        return std::string (value);

    return std::nullopt;
}

/** The display the tests were started with, if it takes connections. */
std::optional<std::string> usableDisplay()
{
    const auto display = environment ("DISPLAY");
    return display.has_value() && DisplayCheck::canOpenWindows() ? display : std::nullopt;
}

TEST (AppDisplayCheck, NoDisplaySetMeansNoWindows)
{
    const ScopedEnvironment noDisplay ("DISPLAY", std::nullopt);
    EXPECT_FALSE (DisplayCheck::canOpenWindows());
}

TEST (AppDisplayCheck, DisplayThatIsNotThereMeansNoWindows)
{
    // A local display number far above any server this machine starts.
    const ScopedEnvironment nowhere ("DISPLAY", std::string (":59321"));
    EXPECT_FALSE (DisplayCheck::canOpenWindows());
}

TEST (AppDisplayCheck, DisplayThatRefusesThisProgramMeansNoWindows)
{
    // The project's displays (scripts/lib/display.sh) admit only holders of
    // the cookie in XAUTHORITY; a display without one cannot refuse anybody.
    if (! usableDisplay().has_value() || ! environment ("XAUTHORITY").has_value())
        GTEST_SKIP() << "no display that asks for a cookie";

    // An empty cookie file is what a shell over SSH without forwarding has.
    const juce::TemporaryFile emptyCookies ("xauthority");
    ASSERT_TRUE (emptyCookies.getFile().create());
    const ScopedEnvironment noCookie ("XAUTHORITY", emptyCookies.getFile().getFullPathName().toStdString());

    EXPECT_FALSE (DisplayCheck::canOpenWindows());
}

/** A display on the loopback that takes every connection and never says a
    word: a hung X server, or an SSH tunnel whose far end has stalled. */
class SilentDisplay
{
public:
    SilentDisplay()
    {
        // X's TCP displays are ports 6000 + N; one far above any real server.
        for (int number = 4000; number < 4100 && name.empty(); ++number)
        {
            listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons (static_cast<uint16_t> (6000 + number));
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

            if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (listener, 8) == 0)
                name = "127.0.0.1:" + std::to_string (number);
            else
                ::close (std::exchange (listener, -1));
        }
    }

    ~SilentDisplay()
    {
        if (listener >= 0)
            ::close (listener);
    }

    std::string name;

private:
    int listener = -1;
};

TEST (AppDisplayCheck, DisplayThatNeverAnswersMeansNoWindowsWithinTheLimit)
{
    const SilentDisplay silent;
    ASSERT_FALSE (silent.name.empty()) << "no free loopback port for a display";
    const ScopedEnvironment stalled ("DISPLAY", silent.name);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (DisplayCheck::canOpenWindows (200));
    // The attempt itself never returns while the listener lives; the check
    // gives up at its limit, with the time a busy machine takes to wake.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 200.0 + 2000.0);
}

TEST (AppDisplayCheck, UsableDisplayMeansWindowsAndStaysUsable)
{
    if (! environment ("DISPLAY").has_value())
        GTEST_SKIP() << "the tests run without a display";

    // Twice: the check closes its connection and leaves Xlib loaded for JUCE.
    EXPECT_TRUE (DisplayCheck::canOpenWindows());
    EXPECT_TRUE (DisplayCheck::canOpenWindows());
}

#else

TEST (AppDisplayCheck, DesktopSystemsAlwaysHaveOne)
{
    EXPECT_TRUE (DisplayCheck::canOpenWindows());
}

#endif
} // namespace
