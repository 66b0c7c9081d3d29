// Incoming MIDI on the link, the way a port delivers it: whole messages of
// any kind (SysEx with and without this pedal's header, notes and other
// short messages, data bytes of running status, SysEx cut short or far too
// long), arriving while the link opens the port pair, between requests, and
// at every poll of a request.
//
// The ports are a scripted stand-in: the input callback runs synchronously,
// from the output's send (a pedal that answers at once) and from the link's
// sleeps (the answers that come during each poll), so one input always plays
// out the same way and no time passes for real.
//
// Input: a byte whose bit 0 asks for a MIDI id of two more bytes (else the
// Rova38's 0x003B), then a script of one-byte steps:
//   00xxxxxx, 01xxxxxx  a message (see readMessage), due at the current poll
//   10xxxxxx            the next poll
//   11nnnnnn            a new request that polls n % 25 times
// Messages before the first request answer the identify request of opening:
// polls 1 to 30 are the first round's 10 ms polls, the polls after them those
// of the late round.

#include "fuzz/FuzzTargets.h"
#include "midi/Midi.h"
#include "midi/SysEx.h"

#include <functional>
#include <memory>

namespace fuzz
{
namespace
{
    using Message = Bytes;
    using Polls = std::vector<std::vector<Message>>; // [0]: at the send, [k]: at the k-th sleep

    //==============================================================================
    /** One port pair, "Rova38 boot"; its input delivers on the caller's
        thread. The link may open it more than once (its late round); only the
        input opened last and not yet closed gets messages. */
    class ScriptedPorts : public midi::MidiPortService
    {
    public:
        std::function<void()> onSend;

        /** Delivers to the live input's callback if it is started. */
        void deliver (const Message& m)
        {
            if (live != nullptr && live->started && ! m.empty())
                live->callback->handleIncomingMidiMessage (nullptr, juce::MidiMessage (m.data(), static_cast<int> (m.size())));
        }

        juce::Array<juce::MidiDeviceInfo> getInputDevices() override { return { juce::MidiDeviceInfo ("Rova38 boot", "in") }; }
        juce::Array<juce::MidiDeviceInfo> getOutputDevices() override { return { juce::MidiDeviceInfo ("Rova38 boot", "out") }; }
        juce::String getDeviceOf (const juce::MidiDeviceInfo&) const override { return "scripted"; }
        juce::String getServiceProblem() const override { return {}; }
        juce::String getPlaceOf (const juce::MidiDeviceInfo&) const override { return {}; }

        std::unique_ptr<midi::MidiInputPort> openInput (const juce::String&, juce::MidiInputCallback* cb) override
        {
            auto in = std::make_unique<Input> (*this, cb);
            live = in.get();
            return in;
        }

        std::unique_ptr<midi::MidiOutputPort> openOutput (const juce::String&) override { return std::make_unique<Output> (*this); }

    private:
        struct Input : midi::MidiInputPort
        {
            Input (ScriptedPorts& p, juce::MidiInputCallback* cb)
                : ports (p)
                , callback (cb) {}

            ~Input() override
            {
                if (ports.live == this)
                    ports.live = nullptr;
            }

            void start() override { started = true; }
            void stop() override { started = false; }
            juce::String getName() const override { return "Rova38 boot"; }

            ScriptedPorts& ports;
            juce::MidiInputCallback* callback;
            bool started = false;
        };

        struct Output : midi::MidiOutputPort
        {
            explicit Output (ScriptedPorts& p)
                : ports (p) {}

            void sendMessageNow (const juce::MidiMessage&) override
            {
                if (ports.onSend)
                    ports.onSend();
            }

            ScriptedPorts& ports;
        };

        Input* live = nullptr;
    };

    class ScriptedSleeper : public midi::Sleeper
    {
    public:
        std::function<void()> onSleep;
        int sleeps = 0;

        void sleep (int) override
        {
            ++sleeps;
            if (onSleep)
                onSleep();
        }
    };

    //==============================================================================
    /** The link's rules, written out on their own: what a delivered message is. */
    enum class Expected
    {
        ignored,
        identified,
        notice,
        dataReply
    };

    Expected expectedKind (const Message& m, juce::uint16 midiId)
    {
        if (m.empty() || m.front() != 0xF0)
            return Expected::ignored;

        const bool whole = m.size() >= 2 && m.back() == 0xF7;
        const auto dataBytes = m.size() - (whole ? 2 : 1);
        const std::uint8_t header[5] = { 0x00, 0x6B, 0x2E, static_cast<std::uint8_t> (midiId >> 8), static_cast<std::uint8_t> (midiId & 0xFF) };

        for (std::size_t i = 0; i < 5 && i < dataBytes; ++i)
            if (m[1 + i] != header[i])
                return Expected::ignored;

        // A reply is only one that came whole: F0, header, command, F7.
        if (! whole || dataBytes < 6)
            return Expected::ignored;

        switch (m[6])
        {
            case 0x01:
                return Expected::identified;
            case 0x53:
            case 0x54:
                return Expected::notice;
            // Our own identify and revision requests, sent back.
            case 0x00:
            case 0x03:
                return Expected::ignored;
            default:
                // Four revision bytes packed 7 in 8 take five.
                return dataBytes - 6 >= 5 ? Expected::dataReply : Expected::ignored;
        }
    }

    Expected kindOf (midi::SysEx::Kind k)
    {
        switch (k)
        {
            case midi::SysEx::Kind::identified:
                return Expected::identified;
            case midi::SysEx::Kind::notice:
                return Expected::notice;
            case midi::SysEx::Kind::dataReply:
                return Expected::dataReply;
            case midi::SysEx::Kind::notSysEx:
            case midi::SysEx::Kind::headerMismatch:
            case midi::SysEx::Kind::tooShort:
            case midi::SysEx::Kind::echo:
            case midi::SysEx::Kind::shortReply:
                break;
        }

        return Expected::ignored;
    }

    /** What the link should hold after the messages delivered so far. */
    struct ExpectedLink
    {
        juce::uint16 midiId = 0;
        bool identified = false;
        bool awaiting = false; // a request is between its send and its last poll
        bool replyReceived = false;
        Bytes buffer;

        void take (const Message& m)
        {
            const auto kind = expectedKind (m, midiId);
            require (kindOf (midi::SysEx::classify (m.data(), static_cast<int> (m.size()), midiId)) == kind,
                     "the link classifies identify replies, notices and data replies by its own rules");

            if (kind == Expected::identified)
                identified = true;

            // The first whole reply to a waiting request, if not too long.
            if (kind == Expected::dataReply && awaiting && ! replyReceived && m.size() - 2 <= static_cast<std::size_t> (midi::Midi::maxReplyBytes))
            {
                buffer.assign (m.begin() + 1, m.end() - 1);
                replyReceived = true;
            }
        }

        void startRequest()
        {
            awaiting = true;
            replyReceived = false;
            buffer.clear();
        }
    };

    //==============================================================================
    Message sysEx (juce::uint16 midiId, std::uint8_t command, const Bytes& payload, bool closed)
    {
        Message m { 0xF0, 0x00, 0x6B, 0x2E, static_cast<std::uint8_t> (midiId >> 8), static_cast<std::uint8_t> (midiId & 0xFF), command };
        m.insert (m.end(), payload.begin(), payload.end());
        if (closed)
            m.push_back (0xF7);
        return m;
    }

    Bytes sevenBit (Bytes bytes)
    {
        for (auto& b : bytes)
            b &= 0x7F;
        return bytes;
    }

    /** One message from a step byte's low six bits and the bytes after it. */
    Message readMessage (std::uint8_t step, InputReader& in, juce::uint16 midiId)
    {
        static constexpr std::uint8_t commands[] = { 0x01, 0x53, 0x54, 0x04, 0x03, 0x00 };
        const auto command = [&]
        { const auto c = in.byte(); return c < 0xC0 ? commands[c % 6] : static_cast<std::uint8_t> (c & 0x7F); };

        switch (step & 0x07)
        {
            case 0: // ours, whole
            {
                const auto c = command();
                return sysEx (midiId, c, sevenBit (in.take (in.byte() % 24)), true);
            }
            case 1: // ours, cut short
            {
                const auto c = command();
                return sysEx (midiId, c, sevenBit (in.take (in.byte() % 8)), false);
            }
            case 2: // another manufacturer or another pedal, shaped like ours
            {
                const auto c = command();
                auto m = sysEx (midiId, c, sevenBit (in.take (in.byte() % 8)), true);
                const auto field = 1 + in.byte() % 5;
                m[field] ^= static_cast<std::uint8_t> (1 + in.byte() % 0x7F);
                return m;
            }
            case 3: // too long: around the cap, or far past it
            {
                const auto c = command();
                const auto around = static_cast<std::size_t> (midi::Midi::maxReplyBytes) - 8 + in.byte() % 16;
                const auto length = (step & 0x08) != 0 ? around * 3 : around;
                return sysEx (midiId, c, Bytes (length, static_cast<std::uint8_t> (in.byte() & 0x7F)), true);
            }
            case 4: // a short message: note, controller, program change, real time
            {
                const auto status = static_cast<std::uint8_t> (0x80 | in.byte());
                const auto dataBytes = status >= 0xF0 ? 0 : ((status & 0xE0) == 0xC0 ? 1 : 2);
                Message m { status };
                const auto data = sevenBit (in.take (static_cast<std::size_t> (dataBytes)));
                m.insert (m.end(), data.begin(), data.end());
                return m;
            }
            case 5: // data bytes of a message in running status
                return sevenBit (in.take (1 + in.byte() % 2));
            default: // anything at all
                return in.take (1 + in.byte() % 32);
        }
    }

    struct Request
    {
        int maxPolls = 0;
        Polls polls;
    };

    struct Script
    {
        juce::uint16 midiId = 0x003B;
        Polls opening; // [0]: at the identify request, [1..30]: the first round's polls, later: the late round's
        std::vector<Request> requests;
    };

    Script readScript (InputReader& in)
    {
        Script script;

        if ((in.byte() & 1) != 0)
            script.midiId = in.word();

        Polls* polls = &script.opening;
        polls->emplace_back();

        while (! in.atEnd())
        {
            const auto step = in.byte();

            switch (step >> 6)
            {
                case 2:
                    polls->emplace_back();
                    break;
                case 3:
                    script.requests.push_back ({ (step & 0x3F) % 25, {} });
                    polls = &script.requests.back().polls;
                    polls->emplace_back();
                    break;
                default:
                    polls->back().push_back (readMessage (step, in, script.midiId));
                    break;
            }
        }

        return script;
    }

    //==============================================================================
    /** Feeds one exchange's polls to the link and to the expectation alike,
        and checks the link's buffer after every message. */
    class Exchange
    {
    public:
        Exchange (midi::Midi& l, ScriptedPorts& p, ScriptedSleeper& s, ExpectedLink& e, const Polls& pollsToPlay)
            : link (l)
            , ports (p)
            , sleeper (s)
            , expected (e)
            , polls (pollsToPlay)
        {
            ports.onSend = [this]
            {
                if (next == 0)
                    deliverNext();
            };
            sleeper.onSleep = [this]
            { deliverNext(); };
        }

        /** The rest arrives after the exchange, while nobody waits. */
        ~Exchange()
        {
            ports.onSend = nullptr;
            sleeper.onSleep = nullptr;
            expected.awaiting = false;

            while (next < polls.size())
                deliverNext();
        }

        void deliverNext()
        {
            if (next < polls.size())
                for (const auto& m : polls[next])
                    deliver (m);

            ++next;
        }

        void deliver (const Message& m)
        {
            expected.take (m);
            ports.deliver (m);

            const auto buffered = link.getBufferedReplySize();
            require (buffered <= midi::Midi::maxReplyBytes, "the reply buffer never passes its cap");
            require (expected.awaiting || buffered == 0, "nothing is buffered while no request waits");
        }

    private:
        midi::Midi& link;
        ScriptedPorts& ports;
        ScriptedSleeper& sleeper;
        ExpectedLink& expected;
        const Polls& polls;
        std::size_t next = 0;
    };

    /** sendAndReceive's outcome as its rules give it, from what came when. */
    bool expectedOutcome (const ExpectedLink& expected, const Request& request, Bytes& reply)
    {
        // Replays the polls on a copy; the real delivery happens in the link's call.
        auto e = expected;
        e.startRequest();

        std::size_t next = 0;
        const auto deliverNext = [&]
        {
            if (next < request.polls.size())
                for (const auto& m : request.polls[next])
                    e.take (m);
            ++next;
        };

        deliverNext();
        auto pollsLeft = request.maxPolls;

        while (! e.replyReceived && pollsLeft > 0)
        {
            --pollsLeft;
            deliverNext();
        }

        // A reply seen only after the last poll is too late.
        if (! e.replyReceived || pollsLeft == 0)
            return false;

        reply = e.buffer;
        return true;
    }
} // namespace

void runLinkIncoming (const std::uint8_t* data, std::size_t size)
{
    InputReader in (data, size);
    const auto script = readScript (in);

    ScriptedPorts ports;
    ScriptedSleeper sleeper;
    ExpectedLink expected;
    expected.midiId = script.midiId;

    midi::Midi link (ports, sleeper);
    bool open = false;

    {
        Exchange opening (link, ports, sleeper, expected, script.opening);
        open = link.openDevice (script.midiId);
    }

    // In time: at the identify request, at one of the first round's polls,
    // or at one of the late round's (that round's own request delivers
    // nothing new). Either round ends at the answer, so later slots are
    // never played during the search.
    constexpr std::size_t inTimeSlots = 1 + midi::Midi::identifyWaitMs / midi::Midi::pollIntervalMs
                                        + midi::Midi::lateIdentifyWaitMs / midi::Midi::pollIntervalMs;
    ExpectedLink inTime;
    inTime.midiId = script.midiId;
    for (std::size_t i = 0; i < inTimeSlots && i < script.opening.size(); ++i)
        for (const auto& m : script.opening[i])
            inTime.take (m);

    require (open == inTime.identified, "the link opens the pair exactly when an identify reply came in time");

    const auto body = midi::SysEx::makeRequestBody (script.midiId, midi::SysEx::CmdReadRevision);

    for (const auto& request : script.requests)
    {
        Bytes wanted;
        const auto wantedResult = open && expectedOutcome (expected, request, wanted);

        const juce::Array<juce::uint8> untouched { 0x55, 0xAA };
        auto reply = untouched;
        const auto sleepsBefore = sleeper.sleeps;
        bool got = false;

        {
            if (open)
                expected.startRequest();

            Exchange exchange (link, ports, sleeper, expected, request.polls);
            got = link.sendAndReceive (body, reply, request.maxPolls);
            require (sleeper.sleeps - sleepsBefore <= request.maxPolls, "a request polls at most as often as it is told");
        }

        require (got == wantedResult, "a request succeeds exactly when a whole data reply came within its polls");

        if (! got)
        {
            require (reply == untouched, "a request that fails leaves the reply alone");
            continue;
        }

        require (reply.size() <= midi::Midi::maxReplyBytes, "the reply never passes its cap");
        require (Bytes (reply.begin(), reply.end()) == wanted, "the reply is the first whole data reply with our header, and nothing else");
    }
}
} // namespace fuzz
