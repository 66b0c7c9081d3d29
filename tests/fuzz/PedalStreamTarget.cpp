// The pedal's side of the cable, as every end-to-end run uses it: raw MIDI
// bytes, read in pieces of any size, cut into messages by MidiByteStream and
// handed to the pedal core and the image format's parser.
//
// Input: a flags byte; when its low four bits are 0001, two more bytes and the
// stream starts with a SysEx just short of (or just over) the size the pedal
// accepts; when they are 0010, the stream starts with a generated image whose
// messages come in a wrong order (see imageInWrongOrder); then a count (0-7)
// and that many piece sizes; the rest is the cable's bytes. No piece sizes means one byte per read, the way a raw MIDI
// device often hands them over.

#include "fuzz/FuzzTargets.h"
#include "model/firmware/ImageFormat.h"
#include "pedal/MidiByteStream.h"
#include "pedal/PedalCore.h"

#include <algorithm>

namespace fuzz
{
namespace
{
    using model::ImageFormat;
    using pedal::MidiByteStream;

    constexpr std::uint8_t sysExStart = 0xF0;
    constexpr std::uint8_t sysExEnd = 0xF7;

    bool isStatus (std::uint8_t b) { return b >= 0x80; }
    bool isRealTime (std::uint8_t b) { return b >= 0xF8; }

    struct Split
    {
        std::vector<Bytes> messages;
        int broken = 0;
    };

    Split feedInPieces (const Bytes& stream, const std::vector<std::size_t>& pieces)
    {
        MidiByteStream splitter;
        Split result;
        std::size_t pos = 0;

        for (std::size_t i = 0; pos < stream.size(); ++i)
        {
            const auto n = std::min (pieces.empty() ? 1 : pieces[i % pieces.size()], stream.size() - pos);
            auto got = splitter.feed (stream.data() + pos, n);
            result.messages.insert (result.messages.end(), got.begin(), got.end());
            pos += n;
        }

        result.broken = splitter.getBrokenSysExCount();
        return result;
    }

    /** Data bytes after a status byte, as the MIDI standard counts them. */
    std::size_t dataBytesAfter (std::uint8_t status)
    {
        if (status < 0xF0)
            return (status & 0xE0) == 0xC0 ? 1 : 2;

        return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1
                                                                       : 0;
    }

    void checkWellFormed (const Bytes& m)
    {
        require (! m.empty() && isStatus (m.front()), "every message starts with a status byte");
        require (m.size() <= MidiByteStream::maximumSysExSize, "no message is longer than the pedal accepts");

        for (std::size_t i = 1; i + 1 < m.size(); ++i)
            require (! isStatus (m[i]), "no status byte inside a message");

        if (m.front() == sysExStart)
        {
            require (m.size() >= 2 && m.back() == sysExEnd, "a SysEx runs from F0 to F7");
            return;
        }

        require (m.front() != sysExEnd, "a lone F7 is no message");
        require (isRealTime (m.front()) ? m.size() == 1 : m.size() == 1 + dataBytesAfter (m.front()), "a short message has its status's number of data bytes");

        if (m.size() > 1)
            require (! isStatus (m.back()), "a short message ends with a data byte");
    }

    /** Every SysEx on the cable that came through whole and not too long:
        F0, data bytes (real-time bytes may stand between them), F7. */
    std::vector<Bytes> wholeSysExIn (const Bytes& stream)
    {
        std::vector<Bytes> found;
        Bytes current;
        bool inside = false;

        for (auto b : stream)
        {
            if (isRealTime (b))
                continue;

            if (! isStatus (b))
            {
                if (inside)
                    current.push_back (b);
                continue;
            }

            if (b == sysExEnd && inside)
            {
                current.push_back (b);
                if (current.size() <= MidiByteStream::maximumSysExSize)
                    found.push_back (current);
            }

            inside = b == sysExStart;
            current.assign (inside ? 1 : 0, sysExStart);
        }

        return found;
    }

    void checkParsedMessage (const Bytes& m)
    {
        const auto parsed = ImageFormat::parseMessage (m.data(), m.size());

        switch (parsed.kind)
        {
            case ImageFormat::Kind::invalid:
                require (! parsed.error.empty(), "a refused message is refused with a reason");
                return;
            case ImageFormat::Kind::erase:
                require (ImageFormat::makeEraseMessage() == m, "an accepted erase message is exactly the erase message");
                return;
            case ImageFormat::Kind::data:
                require (ImageFormat::makeDataMessage (parsed.sequence, parsed.block.data()) == m, "an accepted data message is exactly the data message of its block");
                return;
            case ImageFormat::Kind::finish:
                require (ImageFormat::makeFinishMessage (parsed.revision, parsed.firmwareCrc) == m, "an accepted finish message is exactly the finish message of its revision and CRC");
                return;
        }
    }

    void checkWholeImage (const std::vector<Bytes>& messages)
    {
        Bytes all;
        for (const auto& m : messages)
            if (m.front() == sysExStart)
                all.insert (all.end(), m.begin(), m.end());

        const auto image = ImageFormat::checkImage (all.data(), all.size());

        if (image.ok)
            require (ImageFormat::makeImage (image.firmware, image.revision) == all, "the checker accepts only an undamaged image");
        else
            require (! image.error.empty(), "the checker refuses with a reason");
    }

    bool isImageCommand (const Bytes& m, std::uint8_t command)
    {
        return m.size() >= 8 && m.front() == sysExStart && m.back() == sysExEnd && m[1] == ImageFormat::manufacturer[0]
               && m[2] == ImageFormat::manufacturer[1] && m[3] == ImageFormat::manufacturer[2] && m[6] == command;
    }

    void checkPedalSends (const pedal::PedalCore::Actions& actions)
    {
        for (const auto& a : actions)
        {
            if (a.type != pedal::PedalCore::Action::Type::send)
                continue;

            const auto& m = a.message;
            require (m.size() >= 8 && m.front() == sysExStart && m.back() == sysExEnd, "the pedal sends whole SysEx messages");

            for (std::size_t i = 1; i + 1 < m.size(); ++i)
                require (! isStatus (m[i]), "the pedal sends only data bytes inside a SysEx");
        }
    }

    /** The messages go to a pedal in its boot loader at the updater's pace.
        When it flashes, what it took since its last erase must be an image
        the checker accepts, and the revision it now reports that image's. */
    void checkPedal (const std::vector<Bytes>& messages)
    {
        pedal::PedalCore core;
        juce::int64 now = 0;
        core.powerOn (now);

        std::vector<Bytes> taken;

        for (const auto& m : messages)
        {
            now += 200;
            const bool inBootLoader = core.isInBootLoader (now);
            const auto restartsBefore = core.getReport().restarts;

            checkPedalSends (core.receive (m, now));

            if (! inBootLoader)
                continue;

            // Only an erase the pedal can read starts a new image; any other
            // leaves the one being taken as it was.
            if (ImageFormat::parseMessage (m.data(), m.size()).kind == ImageFormat::Kind::erase)
            {
                taken.assign (1, m);
                now += core.getOptions().eraseMs;
            }
            else if (isImageCommand (m, ImageFormat::cmdData))
            {
                taken.push_back (m);
            }

            // A finish that did not flash (it came too early, say) leaves the
            // image open; only the one that flashes closes it.
            if (core.getReport().restarts == restartsBefore)
                continue;

            Bytes image;
            for (const auto& t : taken)
                image.insert (image.end(), t.begin(), t.end());
            image.insert (image.end(), m.begin(), m.end());

            const auto checked = ImageFormat::checkImage (image.data(), image.size());
            require (checked.ok, "the pedal flashes only an image the checker accepts");
            require (core.getRevision() == checked.revision, "the pedal reports the revision of the image it flashed");
            taken.clear();
        }
    }
    /** A generated image of one to three blocks whose messages the updater
        sent out of order: some sent twice, left out or swapped, the way a
        faulty sender or a retry would. */
    Bytes imageInWrongOrder (InputReader& in)
    {
        const auto blocks = 1 + in.byte() % 3;
        const auto image = ImageFormat::makeImage (ImageFormat::makeFirmwareBinary (blocks), static_cast<std::int32_t> (in.longWord()));

        std::vector<Bytes> messages;
        for (auto start = image.begin(); start != image.end();)
        {
            const auto end = std::find (start, image.end(), sysExEnd) + 1;
            messages.emplace_back (start, end);
            start = end;
        }

        for (auto steps = in.byte() % 4; steps > 0 && ! messages.empty(); --steps)
        {
            const auto what = in.byte() % 3;
            const auto i = in.byte() % messages.size();
            const auto j = in.byte() % messages.size();
            const auto at = messages.begin() + static_cast<std::ptrdiff_t> (i);

            if (what == 0)
                messages.insert (messages.begin() + static_cast<std::ptrdiff_t> (j), *at);
            else if (what == 1)
                messages.erase (at);
            else
                std::swap (messages[i], messages[j]);
        }

        Bytes stream;
        for (const auto& m : messages)
            stream.insert (stream.end(), m.begin(), m.end());
        return stream;
    }
} // namespace

void runPedalStream (const std::uint8_t* data, std::size_t size)
{
    InputReader in (data, size);
    const auto flags = in.byte();

    Bytes stream;

    // A stream that long costs a hundred short ones: one flags value in 16.
    if ((flags & 0x0F) == 0x01)
    {
        // A SysEx that stops a few bytes either side of the limit; what
        // follows on the cable may end it, grow it or cut it short.
        const auto length = MidiByteStream::maximumSysExSize - 8 + in.byte() % 16;
        stream.assign (length, static_cast<std::uint8_t> (in.byte() & 0x7F));
        stream.front() = sysExStart;
    }

    if ((flags & 0x0F) == 0x02)
        stream = imageInWrongOrder (in);

    std::vector<std::size_t> pieces (in.byte() % 8);
    for (auto& p : pieces)
        p = in.byte() + 1u;

    const auto cable = in.rest();
    stream.insert (stream.end(), cable.begin(), cable.end());

    const auto whole = feedInPieces (stream, { stream.size() + 1 });
    const auto cut = feedInPieces (stream, pieces);

    require (cut.messages == whole.messages, "any split of the same bytes gives the same messages");
    require (cut.broken == whole.broken, "any split of the same bytes breaks the same SysEx messages");

    std::vector<Bytes> sysEx;

    for (const auto& m : whole.messages)
    {
        checkWellFormed (m);

        if (m.front() == sysExStart)
        {
            sysEx.push_back (m);
            checkParsedMessage (m);
        }
    }

    require (sysEx == wholeSysExIn (stream), "every whole SysEx on the cable comes out, and nothing else");

    checkWholeImage (sysEx);
    checkPedal (whole.messages);
}
} // namespace fuzz
