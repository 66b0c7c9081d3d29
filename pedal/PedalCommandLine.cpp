#include "pedal/PedalCommandLine.h"

#include <functional>
#include <limits>

namespace pedal
{
namespace
{
    using Settings = PedalCommandLine::Settings;

    // A row for an option that stands alone. Its function cannot fail, so it returns nothing.
    struct Flag
    {
        const char* name;
        const char* help;
        std::function<void (Settings&)> apply;
    };

    // A row for an option that consumes the next argument. Its function returns false to refuse
    // the value, and parse then builds the error text from the option's name and the value.
    struct Valued
    {
        const char* name;
        const char* valueName;
        const char* help;
        std::function<bool (Settings&, const juce::String&)> apply;
    };

    /** Whole decimal numbers only: "12x" or "" would otherwise read as 12 or 0. */
    bool readInt (const juce::String& text, juce::int64 minimum, juce::int64 maximum, juce::int64& value)
    {
        // One leading minus is set aside so that only digits remain to be checked: "-5" leaves
        // "5", while "-" alone leaves nothing and is refused.
        const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;

        // Twelve digits always fit in 64 bits, so the conversion below cannot overflow and the
        // range check sees the true number.
        if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 12)
            return false;

        // An out-of-range number is still written to value before false is returned, which is why
        // the callers read into a local and copy it only on success.
        value = text.getLargeIntValue();
        return value >= minimum && value <= maximum;
    }

    // Builds the function of a numeric row whose target is a direct member of Settings. The member
    // pointer and limits are captured by value because the function lives on in the static table
    // after this call returns.
    std::function<bool (Settings&, const juce::String&)> intoInt (int Settings::*member, int minimum, int maximum)
    {
        return [member, minimum, maximum] (Settings& s, const juce::String& text)
        {
            juce::int64 v = 0;

            if (! readInt (text, minimum, maximum, v))
                return false;

            // The cast loses nothing: minimum and maximum are ints themselves, and readInt has
            // just held v between them.
            s.*member = static_cast<int> (v);
            return true;
        };
    }

    // Does the same as intoInt for a field inside Settings::pedal, which a pointer to a member of
    // Settings cannot reach.
    std::function<bool (Settings&, const juce::String&)> intoPedalInt (int PedalOptions::*member, int minimum, int maximum)
    {
        return [member, minimum, maximum] (Settings& s, const juce::String& text)
        {
            juce::int64 v = 0;

            if (! readInt (text, minimum, maximum, v))
                return false;

            s.pedal.*member = static_cast<int> (v);
            return true;
        };
    }

    // Allows the whole signed 32-bit range, negatives included, so callers may narrow the result:
    // 2147483647 passes, 2147483648 is refused.
    bool readRevision (const juce::String& text, juce::int64& value)
    {
        return readInt (text, std::numeric_limits<juce::int32>::min(), std::numeric_limits<juce::int32>::max(), value);
    }

    bool intoExpectedRevision (Settings& s, const juce::String& text)
    {
        juce::int64 v = 0;

        if (! readRevision (text, v))
            return false;

        s.expectedRevision = static_cast<juce::int32> (v);
        return true;
    }

    // Upper limit of the millisecond options, ten minutes.
    constexpr int longestMs = 600000;

    // The table is built on the first call and returned by reference, so the begin() and end()
    // that parse takes from separate calls belong to the same vector, and the iterator it finds
    // stays valid.
    const std::vector<Flag>& flags()
    {
        static const std::vector<Flag> table {
            { "--not-in-boot", "runs its application: ports named \"Rova38\", no update taken", [] (Settings& s)
              { s.pedal.startInBootLoader = false; } },
            { "--no-identify", "never answers the identify request", [] (Settings& s)
              { s.pedal.answerIdentify = false; } },
            { "--never-back", "after flashing, its ports never come back", [] (Settings& s)
              { s.pedal.comesBackAfterRestart = false; } },
            { "--keep-ports-on-restart", "keeps its ports, still named as in the boot loader, through the restart (silent for --restart-ms)", [] (Settings& s)
              { s.pedal.keepPortsThroughRestart = true; } },
            { "--wrong-revision", "after flashing, still reports the old firmware's revision", [] (Settings& s)
              { s.pedal.revisionAfterFlash = s.pedal.oldRevision; } },
            { "--no-notices", "sends no erase-done and package notices", [] (Settings& s)
              { s.pedal.sendNotices = false; } },
            { "--foreign-traffic", "sends messages for other devices along with its answers", [] (Settings& s)
              { s.pedal.foreignTraffic = true; } },
            { "--usb", "is a USB-MIDI device: a USB gadget on this machine's device controller (Linux, root, configfs)", [] (Settings& s)
              { s.usb = true; } },
            { "--exit-after-flash", "ends once flashed and the updater has gone quiet (see --quiet-ms)", [] (Settings& s)
              { s.exitAfterFlash = true; } },
            { "--quiet", "prints only the summary, no line per event", [] (Settings& s)
              { s.quiet = true; } },
            { "--help", "shows this text", [] (Settings& s)
              { s.showHelp = true; } },
        };
        return table;
    }

    const std::vector<Valued>& valuedOptions()
    {
        static const std::vector<Valued> table {
            { "--usb-controller", "NAME", "with --usb, the device controller to bind to (default: the first in /sys/class/udc)", [] (Settings& s, const juce::String& v)
              {
                  s.pedal.usbController = v;
                  return v.isNotEmpty();
              } },
            { "--boot-name", "NAME", "port name in the boot loader (default \"Rova38 boot\")", [] (Settings& s, const juce::String& v)
              {
                  s.pedal.bootName = v;
                  return v.isNotEmpty();
              } },
            { "--name", "NAME", "port name after the restart (default \"Rova38\")", [] (Settings& s, const juce::String& v)
              {
                  s.pedal.applicationName = v;
                  return v.isNotEmpty();
              } },
            { "--erase-ms", "N", "erasing takes N ms (default 8000)", intoPedalInt (&PedalOptions::eraseMs, 0, longestMs) },
            { "--restart-ms", "N", "ports gone for N ms after flashing (default 4000)", intoPedalInt (&PedalOptions::restartMs, 0, longestMs) },
            { "--min-gap-ms", "N", "a data message sooner than N ms after the last one taken is lost (default 80)", intoPedalInt (&PedalOptions::minimumGapMs, 0, longestMs) },
            { "--identify-delay-ms", "N", "answers identify requests after N ms (default 2)", intoPedalInt (&PedalOptions::identifyDelayMs, 0, longestMs) },
            { "--revision-delay-ms", "N", "answers revision requests after N ms (default 2)", intoPedalInt (&PedalOptions::revisionDelayMs, 0, longestMs) },
            { "--reply-flood-ms", "N", "sends an unasked revision reply every N ms while its ports are up", intoPedalInt (&PedalOptions::replyFloodMs, 1, longestMs) },
            { "--drop", "K", "loses the K-th data message", intoPedalInt (&PedalOptions::dropDataMessage, 1, 1000000) },
            { "--corrupt", "K", "damages the K-th data message", intoPedalInt (&PedalOptions::corruptDataMessage, 1, 1000000) },
            { "--unplug-after", "K", "is unplugged right after the K-th data message and stays away (see --replug-after-ms)", intoPedalInt (&PedalOptions::unplugAfterDataMessage, 1, 1000000) },
            { "--replug-after-ms", "N", "with --unplug-after: plugged in again N ms later, in its boot loader, the half image lost", intoPedalInt (&PedalOptions::replugAfterMs, 1, longestMs) },
            { "--holds-revision", "R", "the revision it holds before any flash, the one its application answers with --not-in-boot (default 268578560)", [] (Settings& s, const juce::String& v)
              {
                  juce::int64 r = 0;

                  if (! readRevision (v, r))
                      return false;

                  s.pedal.oldRevision = static_cast<juce::int32> (r);
                  return true;
              } },
            { "--report-revision", "R", "after flashing, reports revision R whatever the image held", [] (Settings& s, const juce::String& v)
              {
                  juce::int64 r = 0;

                  if (! readRevision (v, r))
                      return false;

                  s.pedal.revisionAfterFlash = static_cast<juce::int32> (r);
                  return true;
              } },
            { "--expect-revision", "R", "the revision a good run flashes (default the shipped image's)", intoExpectedRevision },
            { "--quiet-ms", "N", "how long the updater must be quiet before --exit-after-flash ends (default 3000)", intoInt (&Settings::quietMs, 0, longestMs) },
            { "--timeout", "S", "ends by itself after S seconds", intoInt (&Settings::timeoutSeconds, 1, 86400) },
            { "--report", "FILE", "writes the report as JSON to FILE", [] (Settings& s, const juce::String& v)
              {
                  s.reportPath = v;
                  return v.isNotEmpty();
              } },
            { "--events", "FILE", "writes one JSON object per event to FILE, a line each, as they happen", [] (Settings& s, const juce::String& v)
              {
                  s.eventsPath = v;
                  return v.isNotEmpty();
              } },
            { "--image", "FILE", "compares the image messages received with FILE", [] (Settings& s, const juce::String& v)
              {
                  s.imagePath = v;
                  return v.isNotEmpty();
              } },
        };
        return table;
    }
} // namespace

// Applies the arguments from left to right, so when two of them set the same field the later one
// wins: --wrong-revision after --report-revision 7 reports the old revision. Nothing is undone on
// failure, so settings then holds whatever came before the mistake. --help only sets its field,
// and a bad argument after it still fails the parse.
bool PedalCommandLine::parse (const juce::StringArray& arguments, Settings& settings, juce::String& error)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Names must match whole, so "--quiet" is not taken for "--quiet-ms", and a form such as
        // "--timeout=5" is unknown.
        const auto flag = std::find_if (flags().begin(), flags().end(), [&] (const Flag& f)
                                        { return argument == f.name; });

        if (flag != flags().end())
        {
            flag->apply (settings);
            continue;
        }

        const auto valued = std::find_if (valuedOptions().begin(), valuedOptions().end(), [&] (const Valued& v)
                                          { return argument == v.name; });

        if (valued == valuedOptions().end())
        {
            error = "unknown option " + argument;
            return false;
        }

        // Tested before indexing, because a juce::StringArray gives an empty string past its end
        // and the user would be told of a bad value instead of a missing one.
        if (i + 1 >= arguments.size())
        {
            error = argument + " needs " + valued->valueName;
            return false;
        }

        // Stepping i here keeps the loop from reading the value as an option. The value is taken
        // whatever it looks like: "--name --usb" names the pedal "--usb".
        const auto& value = arguments[++i];

        if (! valued->apply (settings, value))
        {
            error = "bad value for " + argument + ": \"" + value + "\"";
            return false;
        }
    }

    return true;
}

juce::String PedalCommandLine::getHelpText()
{
    juce::String text;
    text << "rova38_pedal: a simulated Rova38 pedal on this machine's MIDI ports.\n"
         << "It shows up in its boot loader as an input and output port \"Rova38 boot\",\n"
         << "takes an image, restarts as \"Rova38\" and answers with the flashed revision.\n"
         << "With --usb it is a USB-MIDI device instead, which the USB audio driver shows\n"
         << "as \"Rova38 boot MIDI 1\" and, after the restart, \"Rova38 MIDI 1\".\n"
         << "It ends on SIGINT or SIGTERM (or as the options below say), prints what it\n"
         << "received and exits 0 only if it was flashed with the expected revision:\n"
         << "1 bad command line, 2 ports could not be made, 3 not flashed,\n"
         << "4 flashed with another revision, 5 the image received differs from --image.\n\n";

    // paddedRight never shortens, and the help follows directly, so a name of 26 characters or
    // more would run into its text. For the valued rows below, the 26 cover the name and the
    // value's name together.
    for (const auto& f : flags())
        text << "  " << juce::String (f.name).paddedRight (' ', 26) << f.help << "\n";

    for (const auto& v : valuedOptions())
        text << "  " << (juce::String (v.name) + " " + v.valueName).paddedRight (' ', 26) << v.help << "\n";

    return text;
}
} // namespace pedal
