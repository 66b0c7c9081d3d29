#pragma once

#include "protocol/Framing.h"
#include "protocol/SevenInEight.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace model
{
/**
    The one description of the Rova38 firmware image file: how the generator
    writes it, how the build checks it and how the simulated pedal reads it.
    The updater itself never looks inside a message; it only cuts the file at
    F7 bytes and reads the MIDI id at offsets 4 and 5.

    Every message is F0, 00 6B 2E, MIDI id high, MIDI id low, command, payload,
    F7, with only 7-bit bytes between F0 and F7:

    - erase (0x10), 9 bytes: payload = format version. Starts the boot
      loader's erase of the old firmware.
    - data (0x20), 599 bytes: payload = sequence number (2 bytes, high 7 bits
      first, counting from 1), 512 firmware bytes packed 7-in-8 (586 bytes),
      CRC-16 over the two sequence bytes and the 512 firmware bytes (3 bytes).
    - finish (0x30), 16 bytes: payload = the revision, 4 bytes least
      significant first packed 7-in-8 (5 bytes), CRC-16 over the whole firmware
      binary (3 bytes). The pedal flashes only when this matches.

    A CRC-16 travels as 3 bytes: bits 15..14, bits 13..7, bits 6..0.
    The functions use only standard C++ so that build tools can use them.
*/
class ImageFormat
{
public:
    using Bytes = std::vector<std::uint8_t>;

    // The framing as the pedal and the updater agree on it (protocol::Framing).
    static constexpr std::uint8_t sysExStart = protocol::Framing::sysExStart;
    static constexpr std::uint8_t sysExEnd = protocol::Framing::sysExEnd;
    static constexpr const auto& manufacturer = protocol::Framing::manufacturerId;
    static constexpr std::uint16_t midiId = protocol::Framing::midiId;

    static constexpr std::uint8_t cmdErase = protocol::Framing::erase;
    static constexpr std::uint8_t cmdData = protocol::Framing::data;
    static constexpr std::uint8_t cmdFinish = protocol::Framing::finish;
    static constexpr std::uint8_t formatVersion = 0x01;

    /** F0, manufacturer, MIDI id, command. */
    static constexpr std::size_t prefixSize = 7;
    static constexpr std::size_t blockSize = 512;
    static constexpr std::size_t packedBlockSize = 586;
    static constexpr std::size_t eraseMessageSize = 9;
    static constexpr std::size_t dataMessageSize = 599;
    static constexpr std::size_t finishMessageSize = 16;

    /** The image that ships with this version of the updater. */
    static constexpr int shippedBlockCount = 538;
    static constexpr std::int32_t shippedRevision = 0x10023001;
    static constexpr std::size_t shippedImageSize = eraseMessageSize + shippedBlockCount * dataMessageSize + finishMessageSize;

    /** The protocol's 7-in-8 packing (protocol::SevenInEight), as the image
        uses it for its blocks and revision words. */
    static Bytes pack7in8 (const std::uint8_t* data, std::size_t size) { return protocol::SevenInEight::pack (data, size); }
    static Bytes unpack7in8 (const std::uint8_t* packed, std::size_t size) { return protocol::SevenInEight::unpack (packed, size); }

    /** CRC-16/CCITT (polynomial 0x1021, start 0xFFFF), continuable. */
    static std::uint16_t crc16 (const std::uint8_t* data, std::size_t size, std::uint16_t crc = 0xFFFF);

    static Bytes makeEraseMessage();
    static Bytes makeDataMessage (int sequence, const std::uint8_t* block);
    static Bytes makeFinishMessage (std::int32_t revision, std::uint16_t firmwareCrc);

    /** A deterministic stand-in for the pedal's firmware binary. */
    static Bytes makeFirmwareBinary (int blockCount);

    /** The whole image file for a firmware binary (a multiple of blockSize). */
    static Bytes makeImage (const Bytes& firmware, std::int32_t revision);

    enum class Kind
    {
        erase,
        data,
        finish,
        invalid
    };

    /** One message of the image, read and checked on its own. */
    struct Message
    {
        Kind kind = Kind::invalid;
        int sequence = 0; // data
        Bytes block; // data: the 512 firmware bytes
        std::int32_t revision = 0; // finish
        std::uint16_t firmwareCrc = 0; // finish
        std::string error; // invalid: why
    };

    /** Reads one complete message, F0 ... F7, checking its frame, header,
        size and (for data) its own CRC. */
    static Message parseMessage (const std::uint8_t* message, std::size_t size);

    /** What a whole image file holds. */
    struct Image
    {
        bool ok = false;
        std::string error;
        std::vector<std::size_t> messageSizes;
        Bytes firmware;
        std::int32_t revision = 0;
    };

    /** Checks a whole image file: a run of complete SysEx messages, erase
        first, data blocks numbered 1, 2, 3 ... with good CRCs, finish last
        with the CRC of the whole firmware. */
    static Image checkImage (const std::uint8_t* data, std::size_t size);

    /** The build's check of the file it embeds: checkImage, then the size and
        revision the updater is built for (each only when given). */
    static Image checkImage (const std::uint8_t* data,
                             std::size_t size,
                             std::optional<std::size_t> expectedSize,
                             std::optional<std::int32_t> expectedRevision);

    static void appendCrc (Bytes& out, std::uint16_t crc);
    static std::uint16_t readCrc (const std::uint8_t* threeBytes);
};
} // namespace model
