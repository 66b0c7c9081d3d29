// Writes the generated seed files of the fuzz corpora: real messages of each
// kind, taken from the image generator (whose first blocks are the shipped
// image's) and from the simulated pedal's own answers, put in each target's
// input layout (see the comment at the top of each target).
//
//   fuzz_make_seeds CORPUS_DIR      (scripts/fuzz --seeds)
//
// Only seed-* files are written; regression-* files are the fuzzer's
// findings and are kept as they are.

#include "midi/SysEx.h"
#include "model/firmware/ImageFormat.h"
#include "pedal/PedalCore.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;
using model::ImageFormat;

std::string corpus;
int written = 0;

void write (const std::string& target, const std::string& name, const Bytes& bytes)
{
    const auto path = corpus + "/" + target + "/seed-" + name;
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));

    if (! out)
    {
        std::cerr << path << ": cannot write\n";
        std::exit (1);
    }

    ++written;
}

Bytes join (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

Bytes toBytes (const juce::Array<juce::uint8>& a) { return Bytes (a.begin(), a.end()); }

Bytes word (std::uint32_t value) { return { static_cast<std::uint8_t> (value >> 8), static_cast<std::uint8_t> (value) }; }

Bytes smallImage (int blocks) { return ImageFormat::makeImage (ImageFormat::makeFirmwareBinary (blocks), ImageFormat::shippedRevision); }

/** Everything the pedal sends when asked with this command. */
std::vector<Bytes> pedalAnswers (std::uint8_t command, pedal::PedalOptions options = {})
{
    pedal::PedalCore core (options);
    core.powerOn (0);
    std::vector<Bytes> answers;

    for (const auto& a : core.receive (toBytes (midi::SysEx::makeRequest (ImageFormat::midiId, command)), 10))
        if (a.type == pedal::PedalCore::Action::Type::send)
            answers.push_back (a.message);

    return answers;
}

Bytes withoutFrame (const Bytes& m) { return Bytes (m.begin() + 1, m.end() - 1); }

//==============================================================================
// link_incoming: a byte for the MIDI id, then steps: 00000kkk a message of
// kind k made by the target, 10000000 the next poll, 11nnnnnn a request of n
// polls. Kind 6 is a message as it is: length - 1, then its bytes.
constexpr std::uint8_t nextPoll = 0x80;
std::uint8_t request (int polls) { return static_cast<std::uint8_t> (0xC0 | polls); }

Bytes asIs (const Bytes& m) { return join ({ { 0x06, static_cast<std::uint8_t> (m.size() - 1) }, m }); }

/** Kinds 0 (ours, whole) and 1 (ours, cut short): command index 0-5 into
    01 53 54 04 03 00, payload. */
Bytes ours (std::uint8_t command, const Bytes& payload, bool whole = true)
{
    return join ({ { static_cast<std::uint8_t> (whole ? 0x00 : 0x01), command, static_cast<std::uint8_t> (payload.size()) }, payload });
}

void linkSeeds()
{
    const auto identify = pedalAnswers (midi::SysEx::CmdIdentify);
    const auto revision = pedalAnswers (midi::SysEx::CmdReadRevision);

    // Opening answered at once, then a revision reply at the first poll.
    write ("link_incoming", "identify-then-revision", join ({ { 0x00 }, asIs (identify[0]), { request (20), nextPoll }, asIs (revision[0]) }));

    // The identify reply during the wait; two revision replies at the send.
    write ("link_incoming", "two-replies-at-once", join ({ { 0x00, nextPoll }, asIs (identify[0]), { request (20) }, asIs (revision[0]), asIs (revision[0]) }));

    // A pedal that floods notices and shares its port with others.
    pedal::PedalOptions noisy;
    noisy.noticeFlood = 3;
    noisy.foreignTraffic = true;
    Bytes script { 0x00 };
    for (const auto& m : pedalAnswers (midi::SysEx::CmdIdentify, noisy))
        script = join ({ script, asIs (m) });
    script = join ({ script, { request (20), nextPoll, nextPoll } });
    for (const auto& m : pedalAnswers (midi::SysEx::CmdReadRevision, noisy))
        script = join ({ script, asIs (m) });
    write ("link_incoming", "notices-and-foreign-traffic", script);

    // A reply too late for a request of 3 polls, and one in time for the next.
    write ("link_incoming", "late-reply", join ({ { 0x00 }, asIs (identify[0]), { request (3), nextPoll, nextPoll, nextPoll, nextPoll }, asIs (revision[0]), { request (3), nextPoll }, asIs (revision[0]) }));

    // The other kinds the target makes: ours cut short, a foreign one (the
    // second header byte changed), one around the cap and one far past it,
    // a note, running status, a real-time byte.
    write ("link_incoming",
           "every-kind",
           join ({ ours (0, {}),
                   { request (20) },
                   ours (3, { 0x40, 0x41 }, false),
                   { 0x02, 3, 1, 0x11, 1, 0x01 },
                   { 0x03, 3, 8, 0x11, 0x0B, 3, 2, 0x22 },
                   { 0x04, 0x10, 0x3C, 0x40, 0x05, 0x01, 0x3C, 0x40, 0x04, 0x78 },
                   { nextPoll },
                   ours (3, { 0x00, 0x2A, 0x01, 0x00, 0x00 }) }));

    // A link for another pedal (MIDI id 0x1234) and replies for it.
    write ("link_incoming", "other-midi-id", join ({ { 0x01, 0x12, 0x34 }, ours (0, {}), { request (20), nextPoll }, ours (3, { 0x00, 0x2A, 0x01, 0x00, 0x00 }) }));
}

//==============================================================================
void decodingSeeds()
{
    const auto image = smallImage (1);
    const auto revision = pedalAnswers (midi::SysEx::CmdReadRevision);

    write ("decoding", "revision-reply", withoutFrame (revision[0]));
    write ("decoding", "data-block-payload", Bytes (image.begin() + ImageFormat::eraseMessageSize + ImageFormat::prefixSize + 2, image.begin() + ImageFormat::eraseMessageSize + ImageFormat::prefixSize + 2 + ImageFormat::packedBlockSize));
    write ("decoding", "finish-payload", Bytes (image.end() - 9, image.end() - 4));
    write ("decoding", "high-bits", { 0x41, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x7F, 0x80, 0xFF });
}

//==============================================================================
// pedal_stream: flags, [long SysEx: 2 bytes | image: blocks - 1, revision,
// step count, steps], piece count, piece sizes - 1, cable.
void pedalStreamSeeds()
{
    const auto identify = toBytes (midi::SysEx::makeRequest (ImageFormat::midiId, midi::SysEx::CmdIdentify));
    const auto revision = toBytes (midi::SysEx::makeRequest (ImageFormat::midiId, midi::SysEx::CmdReadRevision));

    write ("pedal_stream", "image-byte-by-byte", join ({ { 0x00, 0x00 }, smallImage (2) }));
    write ("pedal_stream", "requests-and-image-in-pieces", join ({ { 0x00, 0x03, 6, 63, 199 }, identify, revision, smallImage (1), revision }));

    // Real-time bytes inside a SysEx, notes in running status, a SysEx cut
    // short by a note, a stray F7.
    auto interleaved = identify;
    interleaved.insert (interleaved.begin() + 3, 0xF8);
    write ("pedal_stream", "interleaved", join ({ { 0x00, 0x02, 0, 2 }, interleaved, { 0x90, 0x3C, 0x40, 0x3E, 0x40, 0xF0, 0x00, 0x6B, 0x80, 0x3C, 0x00, 0xF7, 0xC0, 0x05, 0xFE }, revision }));

    // A generated image of two blocks as it is (no steps), and one of three
    // with its second block sent twice, read in pieces of 256.
    const auto rev = join ({ word (static_cast<std::uint32_t> (ImageFormat::shippedRevision) >> 16), word (static_cast<std::uint32_t> (ImageFormat::shippedRevision)) });
    write ("pedal_stream", "generated-image", join ({ { 0x02, 0x01 }, rev, { 0x00, 0x00 } }));
    write ("pedal_stream", "generated-image-block-twice", join ({ { 0x02, 0x02 }, rev, { 0x01, 0x00, 0x02, 0x03, 0x01, 0xFF } }));

    // The finish message sent early as well, right after the erase: the pedal
    // refuses it, then flashes on the one at the end.
    write ("pedal_stream", "generated-image-early-finish", join ({ { 0x02, 0x02 }, rev, { 0x01, 0x00, 0x04, 0x01, 0x00 } }));

    // A SysEx of exactly the largest size the pedal takes (2 short of it,
    // then a byte and F7), read in pieces of 128, and one a byte too long.
    write ("pedal_stream", "longest-sysex", join ({ { 0x01, 0x06, 0x11, 0x01, 127 }, { 0x11, 0xF7 }, identify }));
    write ("pedal_stream", "too-long-sysex", join ({ { 0x01, 0x07, 0x11, 0x01, 127 }, { 0x11, 0xF7 }, identify }));
}

//==============================================================================
// image_check: mode (0: shipped, 7: raw, else generated), [revision: 4 bytes],
// damage steps: what, which message, where in it (2 bytes, bit 15: from its
// end), value.
void imageCheckSeeds()
{
    const auto rev = word (static_cast<std::uint32_t> (ImageFormat::shippedRevision) >> 16);
    const auto revLow = word (static_cast<std::uint32_t> (ImageFormat::shippedRevision));

    write ("image_check", "shipped-intact", { 0x00 });
    write ("image_check", "generated-intact", join ({ { 0x01 }, rev, revLow }));
    write ("image_check", "generated-byte-flipped", join ({ { 0x02 }, rev, revLow, { 0x00, 0x01, 0x00, 0x40, 0x01 } }));
    write ("image_check", "generated-crc-flipped", join ({ { 0x02 }, rev, revLow, { 0x00, 0x02, 0x80, 0x02, 0x01 } }));
    write ("image_check", "generated-block-repeated", join ({ { 0x03 }, rev, revLow, { 0x05, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x02, 0x80, 0x00, 0xF7 } }));
    write ("image_check", "raw-image", join ({ { 0x07 }, smallImage (1) }));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: fuzz_make_seeds CORPUS_DIR\n";
        return 1;
    }

    corpus = argv[1];
    linkSeeds();
    decodingSeeds();
    pedalStreamSeeds();
    imageCheckSeeds();
    std::cout << corpus << ": " << written << " seed files written\n";
    return 0;
}
