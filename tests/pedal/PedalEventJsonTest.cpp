#include "pedal/PedalEventJson.h"
#include "midi/SysEx.h"
#include "model/firmware/ImageFormat.h"
#include "pedal/PedalCore.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{
using model::ImageFormat;
using pedal::PedalCore;
using pedal::PedalEventJson;
using pedal::PedalOptions;
using Bytes = std::vector<std::uint8_t>;

constexpr juce::int32 newRevision = 0x10023001;

Bytes request (std::uint8_t command)
{
    return { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, command, 0xF7 };
}

/** What the updater sends in one run: an identify request, the image's
    messages (erase, data, finish) and a revision request, with changes. */
std::vector<Bytes> updateMessages (int blocks, const std::function<void (std::vector<Bytes>&)>& change = {})
{
    std::vector<Bytes> messages { request (midi::SysEx::CmdIdentify) };
    Bytes current;

    for (auto b : ImageFormat::makeImage (ImageFormat::makeFirmwareBinary (blocks), newRevision))
    {
        current.push_back (b);
        if (b == ImageFormat::sysExEnd)
            messages.push_back (std::exchange (current, {}));
    }

    messages.push_back (request (midi::SysEx::CmdReadRevision));

    if (change)
        change (messages);

    return messages;
}

/** The event lines the pedal program writes for messages sent at the
    updater's pace: 20 s after the erase, 5 s after a finish (the pedal
    restarts in between), 125 ms between the others. Runs
    the core as the program's host does, a line per message at most. */
std::vector<juce::var> eventsOf (const PedalOptions& options, const std::vector<Bytes>& messages)
{
    PedalCore core (options);
    core.powerOn (0);
    std::vector<juce::var> events;
    juce::int64 t = 100;

    for (const auto& m : messages)
    {
        const pedal::PedalEventText::Before before (core.getReport());
        core.receive (m, t);

        if (const auto event = PedalEventJson::describe (before, core.getReport(), options, m); ! event.isVoid())
        {
            // As a reader gets it: one line, parsed back.
            const auto line = PedalEventJson::toLine (event, t);
            EXPECT_FALSE (line.containsAnyOf ("\r\n")) << line;
            const auto parsed = juce::JSON::parse (line);
            EXPECT_EQ (static_cast<juce::int64> (parsed["atMs"]), t) << line;
            events.push_back (parsed);
        }

        const auto command = m.size() > 6 ? m[6] : 0;
        t += command == ImageFormat::cmdErase ? 20000 : command == ImageFormat::cmdFinish ? 5000
                                                                                          : 125;
    }

    return events;
}

/** Every field the expected object names has the same value in the actual one. */
bool hasFields (const juce::var& actual, const juce::var& expected)
{
    for (const auto& p : expected.getDynamicObject()->getProperties())
        if (! actual.hasProperty (p.name) || actual[p.name] != p.value)
            return false;

    return true;
}

struct RunCase
{
    const char* name;
    std::function<void (PedalOptions&)> configure;
    int blocks;
    std::function<void (std::vector<Bytes>&)> change;
    /** The events in order, each with the fields readers wait on. */
    std::vector<const char*> expected;
};

class PedalEventJsonRun : public ::testing::TestWithParam<RunCase>
{
};

TEST_P (PedalEventJsonRun, WritesTheEventsAndFieldsItsReadersWaitOn)
{
    const auto& c = GetParam();
    PedalOptions options;
    if (c.configure)
        c.configure (options);

    const auto events = eventsOf (options, updateMessages (c.blocks, c.change));
    std::vector<juce::String> got;
    for (const auto& e : events)
        got.push_back (juce::JSON::toString (e, true));

    ASSERT_EQ (events.size(), c.expected.size()) << juce::StringArray (got.data(), static_cast<int> (got.size())).joinIntoString ("\n");

    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto expected = juce::JSON::parse (juce::String (c.expected[i]));
        ASSERT_TRUE (expected.isObject()) << c.expected[i];
        EXPECT_TRUE (hasFields (events[i], expected)) << "event " << i << ": " << got[i] << "\nexpected: " << c.expected[i];
    }
}

INSTANTIATE_TEST_SUITE_P (
    Runs,
    PedalEventJsonRun,
    ::testing::Values (
        // 210 blocks: data messages 100 and 200 are the only ones worth a line.
        RunCase { "healthy", nullptr, 210, nullptr, {
                                                        R"({"event": "identify", "answered": true, "requests": 1, "received": 1})",
                                                        R"({"event": "erase", "eraseMs": 8000, "attempt": 1, "received": 2})",
                                                        R"({"event": "data", "index": 100, "blocksAccepted": 100, "received": 102})",
                                                        R"({"event": "data", "index": 200, "blocksAccepted": 200, "received": 202})",
                                                        R"({"event": "finish", "flashed": true, "revision": 268578817, "attempt": 1, "received": 213})",
                                                        R"({"event": "revision", "answered": true, "requests": 1, "received": 214})",
                                                    } },
        RunCase { "silentPedal", [] (PedalOptions& o)
                  {
                      o.answerIdentify = false;
                      o.answerRevisionFromRequest = 2;
                  },
                  3,
                  nullptr,
                  {
                      R"({"event": "identify", "answered": false})",
                      R"({"event": "erase", "attempt": 1})",
                      R"({"event": "finish", "flashed": true})",
                      R"({"event": "revision", "answered": false, "requests": 1})",
                  } },
        // A damaged block: the finish that follows is refused, and is no finish.
        RunCase { "damagedThenRefused", [] (PedalOptions& o)
                  { o.corruptDataMessage = 2; },
                  4,
                  nullptr,
                  {
                      R"({"event": "identify"})",
                      R"({"event": "erase", "attempt": 1})",
                      R"({"event": "data", "index": 2, "fault": "damaged", "blocksAccepted": 1})",
                      R"({"event": "data", "index": 3, "fault": "out of order"})",
                      R"({"event": "finish-refused", "reason": "blocks lost, damaged or out of order", "attempt": 1})",
                      R"({"event": "revision", "answered": true})",
                  } },
        RunCase { "lost", [] (PedalOptions& o)
                  { o.dropDataMessage = 3; },
                  3,
                  nullptr,
                  {
                      R"({"event": "identify"})",
                      R"({"event": "erase"})",
                      R"({"event": "data", "index": 3, "fault": "lost", "blocksAccepted": 2})",
                      R"({"event": "finish-refused", "attempt": 1})",
                      R"({"event": "revision"})",
                  } },
        // Nothing reaches a pulled cable's pedal, so the run ends at the unplug.
        RunCase { "unplugged", [] (PedalOptions& o)
                  {
                      o.unplugAfterDataMessage = 2;
                      o.replugAfterMs = 1500; },
                  5,
                  [] (std::vector<Bytes>& m)
                  { m.resize (4); },
                  {
                      R"({"event": "identify"})",
                      R"({"event": "erase"})",
                      R"({"event": "data", "index": 2, "unplugged": true, "replugAfterMs": 1500})",
                  } },
        // A finish before any erase, a second erase starting a new attempt,
        // and a message the pedal does not know.
        RunCase { "outOfTurn", nullptr, 2, [] (std::vector<Bytes>& m)
                  {
                      const auto erase = m[1];
                      const auto finish = m[4];
                      m.insert (m.begin() + 1, finish);
                      m.insert (m.begin() + 3, erase);
                      m.push_back ({ 0xF0, 0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF7 });
                  },
                  {
                      R"({"event": "identify"})",
                      R"({"event": "finish-refused", "reason": "finish without erase"})",
                      R"({"event": "erase", "attempt": 1})",
                      R"({"event": "erase", "attempt": 2})",
                      R"({"event": "finish", "flashed": true, "attempt": 2})",
                      R"({"event": "revision", "answered": true})",
                      R"({"event": "ignored", "bytes": "f07e010203040506"})",
                  } }),
    [] (const ::testing::TestParamInfo<RunCase>& info)
    { return std::string (info.param.name); });

TEST (PedalEventJson, PortEventsCarryWhatTheRunnerConnectsTo)
{
    struct Case
    {
        juce::var event;
        const char* expected;
    };

    const std::vector<Case> cases {
        { PedalEventJson::portsUp ("Rova38 boot", "128-0", "128-1"), R"({"event": "ports-up", "name": "Rova38 boot", "input": "128-0", "output": "128-1", "atMs": 42})" },
        { PedalEventJson::usbPortsUp ("Rova38", "Rova38 MIDI 1", "hw:2,0"), R"({"event": "ports-up", "name": "Rova38", "usb": true, "hostPort": "Rova38 MIDI 1", "atMs": 42})" },
        { PedalEventJson::portsGone(), R"({"event": "ports-gone", "atMs": 42})" },
        { PedalEventJson::portsFailed ("no service"), R"({"event": "ports-failed", "why": "no service", "atMs": 42})" },
        { PedalEventJson::ended ("signal SIGTERM", 3), R"({"event": "ended", "reason": "signal SIGTERM", "exitCode": 3, "atMs": 42})" },
    };

    for (const auto& c : cases)
    {
        const auto line = PedalEventJson::toLine (c.event, 42);
        EXPECT_TRUE (line.startsWith ("{\"event\":")) << line;
        EXPECT_TRUE (hasFields (juce::JSON::parse (line), juce::JSON::parse (juce::String (c.expected)))) << line;
    }
}
} // namespace
