#include "model/firmware/ImageFormat.h"

#include <algorithm>

namespace model
{
// Passing an earlier result as crc continues that checksum, so two ranges give the same value as
// one run over both joined. An empty range returns crc unchanged.
std::uint16_t ImageFormat::crc16 (const std::uint8_t* data, std::size_t size, std::uint16_t crc)
{
    for (std::size_t i = 0; i < size; ++i)
    {
        // The byte enters at the top because bits are processed highest first; the loop below
        // shifts them out through bit 15.
        crc = static_cast<std::uint16_t> (crc ^ (data[i] << 8));

        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t> ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }

    return crc;
}

// Splits the value so that no byte reaches 0x80: 0x8001 travels as 02 00 01.
void ImageFormat::appendCrc (Bytes& out, std::uint16_t crc)
{
    out.push_back (static_cast<std::uint8_t> ((crc >> 14) & 0x03));
    out.push_back (static_cast<std::uint8_t> ((crc >> 7) & 0x7F));
    out.push_back (static_cast<std::uint8_t> (crc & 0x7F));
}

// Joins what appendCrc split and needs three readable bytes. Their unused bits are not masked off;
// parseMessage compares the whole message with a rebuilt one.
std::uint16_t ImageFormat::readCrc (const std::uint8_t* b)
{
    return static_cast<std::uint16_t> ((b[0] << 14) | (b[1] << 7) | b[2]);
}

static ImageFormat::Bytes makePrefix (std::uint8_t command)
{
    return { ImageFormat::sysExStart,
             ImageFormat::manufacturer[0],
             ImageFormat::manufacturer[1],
             ImageFormat::manufacturer[2],
             static_cast<std::uint8_t> (ImageFormat::midiId >> 8),
             static_cast<std::uint8_t> (ImageFormat::midiId & 0xFF),
             command };
}

ImageFormat::Bytes ImageFormat::makeEraseMessage()
{
    auto m = makePrefix (cmdErase);
    m.push_back (formatVersion);
    m.push_back (sysExEnd);
    return m;
}

// The block must hold blockSize readable bytes. The sequence number has 14 bits, so it fits up to
// 16383; 200 is sent as 01 48.
ImageFormat::Bytes ImageFormat::makeDataMessage (int sequence, const std::uint8_t* block)
{
    auto m = makePrefix (cmdData);
    const std::uint8_t seq[2] = { static_cast<std::uint8_t> ((sequence >> 7) & 0x7F),
                                  static_cast<std::uint8_t> (sequence & 0x7F) };
    m.insert (m.end(), seq, seq + 2);

    const auto packed = pack7in8 (block, blockSize);
    m.insert (m.end(), packed.begin(), packed.end());

    // The checksum runs over the sequence bytes and then the unpacked block, so a block filed
    // under another number does not match.
    appendCrc (m, crc16 (block, blockSize, crc16 (seq, 2)));
    m.push_back (sysExEnd);
    return m;
}

ImageFormat::Bytes ImageFormat::makeFinishMessage (std::int32_t revision, std::uint16_t firmwareCrc)
{
    auto m = makePrefix (cmdFinish);
    // Unsigned, so that the shifts below work on the plain bit pattern of a negative revision too.
    // 0x10023001 yields 01 30 02 10, packed as 00 01 30 02 10.
    const auto r = static_cast<std::uint32_t> (revision);
    const std::uint8_t le[4] = { static_cast<std::uint8_t> (r), static_cast<std::uint8_t> (r >> 8), static_cast<std::uint8_t> (r >> 16), static_cast<std::uint8_t> (r >> 24) };
    const auto packed = pack7in8 (le, 4);
    m.insert (m.end(), packed.begin(), packed.end());
    appendCrc (m, firmwareCrc);
    m.push_back (sysExEnd);
    return m;
}

ImageFormat::Bytes ImageFormat::makeFirmwareBinary (int blockCount)
{
    // xorshift32 from a fixed seed: the same bytes on every machine and run.
    std::uint32_t state = 0x52333842;
    Bytes firmware (static_cast<std::size_t> (blockCount) * blockSize);

    for (auto& b : firmware)
    {
        // Xorshift never leaves a state of zero, so the seed must not be zero.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<std::uint8_t> (state >> 24);
    }

    return firmware;
}

// The firmware size must be a multiple of blockSize: data messages carry whole blocks, while the
// finish checksum covers the full vector. A remainder would give an image that checkImage rejects.
ImageFormat::Bytes ImageFormat::makeImage (const Bytes& firmware, std::int32_t revision)
{
    auto image = makeEraseMessage();
    const auto blocks = static_cast<int> (firmware.size() / blockSize);

    for (int i = 0; i < blocks; ++i)
    {
        // Numbers start at 1, which makes a data message's number equal to its position in the
        // image, with the erase message at 0.
        const auto m = makeDataMessage (i + 1, firmware.data() + static_cast<std::size_t> (i) * blockSize);
        image.insert (image.end(), m.begin(), m.end());
    }

    const auto f = makeFinishMessage (revision, crc16 (firmware.data(), firmware.size()));
    image.insert (image.end(), f.begin(), f.end());
    return image;
}

// Checks run from the outside in, since later ones rely on earlier ones: the frame, 7-bit content,
// header, then size before the payload is read. On failure kind is invalid and error says why;
// other fields may already be filled.
ImageFormat::Message ImageFormat::parseMessage (const std::uint8_t* m, std::size_t size)
{
    Message result;
    const auto fail = [&result] (std::string why)
    {
        result.kind = Kind::invalid;
        result.error = std::move (why);
        return result;
    };

    // The minimum of 8 bytes is the prefix plus F7. Testing it first keeps the reads of the first,
    // last and header bytes inside the message.
    if (size < prefixSize + 1 || m[0] != sysExStart || m[size - 1] != sysExEnd)
        return fail ("not a complete SysEx message");

    for (std::size_t i = 1; i + 1 < size; ++i)
        if (m[i] >= 0x80)
            return fail ("byte of 0x80 or above inside the message");

    if (! std::equal (manufacturer, manufacturer + 3, m + 1))
        return fail ("wrong manufacturer");

    if (m[4] != (midiId >> 8) || m[5] != (midiId & 0xFF))
        return fail ("wrong MIDI id");

    const auto* payload = m + prefixSize;

    // 7-in-8 packing and the 3-byte CRC leave bits unused (the high-bit byte
    // of a short last group, the top bits of the CRC's first byte). Nothing
    // reads them, so a flipped one passes every CRC: only a message that is
    // byte for byte the one its contents make is taken.
    const auto madeAlike = [m, size] (const Bytes& made)
    { return made.size() == size && std::equal (made.begin(), made.end(), m); };

    switch (m[6])
    {
        case cmdErase:
            if (size != eraseMessageSize || payload[0] != formatVersion)
                return fail ("bad erase message");
            result.kind = Kind::erase;
            return result;

        case cmdData:
        {
            // The exact size must be known before unpacking, because the payload offsets below are
            // fixed.
            if (size != dataMessageSize)
                return fail ("data message of wrong size");

            result.sequence = (payload[0] << 7) | payload[1];
            result.block = unpack7in8 (payload + 2, packedBlockSize);

            const auto crc = crc16 (result.block.data(), result.block.size(), crc16 (payload, 2));
            if (result.block.size() != blockSize || crc != readCrc (payload + 2 + packedBlockSize))
                return fail ("data message " + std::to_string (result.sequence) + " fails its checksum");

            if (! madeAlike (makeDataMessage (result.sequence, result.block.data())))
                return fail ("data message " + std::to_string (result.sequence) + " has unused bits set");

            result.kind = Kind::data;
            return result;
        }

        case cmdFinish:
        {
            if (size != finishMessageSize)
                return fail ("finish message of wrong size");

            // Five packed bytes are one high-bit byte and four data bytes, so le has the four
            // entries read below.
            const auto le = unpack7in8 (payload, 5);
            result.revision = static_cast<std::int32_t> (static_cast<std::uint32_t> (le[0])
                                                         | (static_cast<std::uint32_t> (le[1]) << 8)
                                                         | (static_cast<std::uint32_t> (le[2]) << 16)
                                                         | (static_cast<std::uint32_t> (le[3]) << 24));
            // The checksum is just read here. Comparing it takes the firmware of the preceding
            // messages, which checkImage collects.
            result.firmwareCrc = readCrc (payload + 5);

            if (! madeAlike (makeFinishMessage (result.revision, result.firmwareCrc)))
                return fail ("finish message has unused bits set");

            result.kind = Kind::finish;
            return result;
        }

        default:
            return fail ("unknown command");
    }
}

// Stops at the first fault and returns what was gathered so far, with ok false. Empty input ends
// as "no finish message".
ImageFormat::Image ImageFormat::checkImage (const std::uint8_t* data, std::size_t size)
{
    Image image;
    const auto fail = [&image] (std::string why)
    {
        image.ok = false;
        image.error = std::move (why);
        return image;
    };

    std::size_t pos = 0;
    bool finished = false;

    while (pos < size)
    {
        if (finished)
            return fail ("bytes after the finish message");

        if (data[pos] != sysExStart)
            return fail ("message " + std::to_string (image.messageSizes.size()) + " does not start with F0");

        const auto* end = std::find (data + pos, data + size, sysExEnd);
        if (end == data + size)
            return fail ("the last message has no F7");

        // The length includes the F7, so pos lands on the next message's first byte.
        const auto length = static_cast<std::size_t> (end - (data + pos)) + 1;
        const auto index = image.messageSizes.size();
        const auto m = parseMessage (data + pos, length);

        if (m.kind == Kind::invalid)
            return fail ("message " + std::to_string (index) + ": " + m.error);

        // Rejects both cases at once: a first message that is not an erase, and an erase at a
        // later position.
        if ((index == 0) != (m.kind == Kind::erase))
            return fail ("the erase message must come first, and only there");

        if (m.kind == Kind::data)
        {
            // With the erase at index 0, the expected number is the index itself. A missing,
            // repeated or swapped data message breaks the match.
            if (m.sequence != static_cast<int> (index))
                return fail ("data message " + std::to_string (index) + " carries sequence number " + std::to_string (m.sequence));

            image.firmware.insert (image.firmware.end(), m.block.begin(), m.block.end());
        }

        if (m.kind == Kind::finish)
        {
            // Data blocks have been appended in order by now, so this covers the whole binary.
            // Without data messages the value to match is the start value 0xFFFF.
            if (m.firmwareCrc != crc16 (image.firmware.data(), image.firmware.size()))
                return fail ("the finish message's checksum does not match the firmware");

            image.revision = m.revision;
            finished = true;
        }

        image.messageSizes.push_back (length);
        pos += length;
    }

    if (! finished)
        return fail ("no finish message");

    image.ok = true;
    return image;
}

ImageFormat::Image ImageFormat::checkImage (const std::uint8_t* data,
                                            std::size_t size,
                                            std::optional<std::size_t> expectedSize,
                                            std::optional<std::int32_t> expectedRevision)
{
    auto image = checkImage (data, size);

    const auto fail = [&image] (std::string why)
    {
        image.ok = false;
        image.error = std::move (why);
        return image;
    };

    // The revision is set only by a finish message, so the format must hold before the comparisons
    // below mean anything.
    if (! image.ok)
        return fail ("not a valid firmware image: " + image.error);

    if (expectedSize && size != *expectedSize)
        return fail (std::to_string (size) + " bytes, but the updater is built for " + std::to_string (*expectedSize));

    if (expectedRevision && image.revision != *expectedRevision)
        return fail ("carries revision " + std::to_string (image.revision) + ", but the updater is built for " + std::to_string (*expectedRevision));

    return image;
}
} // namespace model
