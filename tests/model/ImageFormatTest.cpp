/*
 * Checks the byte format of firmware images in two stages. The first tests pin down the building
 * blocks on small inputs: packing 8-bit data into 7-bit bytes and back, and the CRC with its
 * three-byte form. The later ones build a complete image with smallImage(), see that checkImage()
 * takes it apart again, then damage a fresh copy for each table row and look for the matching
 * error text.
 */
#include "model/firmware/ImageFormat.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using model::ImageFormat;
using Bytes = ImageFormat::Bytes;

TEST (FirmwareImageFormat, PackingDecodesTheWorkedExample)
{
    // The leading 0x41 carries the high bits of the seven bytes behind it, bit 6 for the first and
    // bit 0 for the last. So 0x01 becomes 0x81, 0x07 becomes 0x87, and the five between keep their
    // values.
    const Bytes packed { 0x41, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 };
    EXPECT_EQ (ImageFormat::unpack7in8 (packed.data(), packed.size()),
               (Bytes { 0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x87 }));

    const Bytes plain { 0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x87 };
    EXPECT_EQ (ImageFormat::pack7in8 (plain.data(), plain.size()), packed);
}

TEST (FirmwareImageFormat, PackingRoundTripsEveryLengthAndKeepsSevenBits)
{
    // Lengths around the group boundaries, with every high bit pattern in play.
    for (std::size_t length = 0; length <= 30; ++length)
    {
        Bytes plain (length);
        for (std::size_t i = 0; i < length; ++i)
            plain[i] = static_cast<std::uint8_t> (0x80 * (i % 3 == 0) + i * 37);

        const auto packed = ImageFormat::pack7in8 (plain.data(), plain.size());
        // One extra byte per started group of seven: 7 bytes pack into 8, 8 bytes into 10, and
        // none into none.
        EXPECT_EQ (packed.size(), length + (length + 6) / 7) << "length " << length;

        for (auto b : packed)
            EXPECT_LT (b, 0x80) << "length " << length;

        EXPECT_EQ (ImageFormat::unpack7in8 (packed.data(), packed.size()), plain) << "length " << length;
    }
}

TEST (FirmwareImageFormat, UnpackingLoneHighBitByteYieldsNothing)
{
    // Eight bytes form a full group. The ninth would open a second group, but without data behind
    // it there is nothing its bit could belong to, so the result stays at seven bytes.
    const Bytes nine { 0x7F, 1, 2, 3, 4, 5, 6, 7, 0x40 };
    EXPECT_EQ (ImageFormat::unpack7in8 (nine.data(), 8).size(), 7u);
    EXPECT_EQ (ImageFormat::unpack7in8 (nine.data(), 9).size(), 7u);
    EXPECT_TRUE (ImageFormat::unpack7in8 (nine.data(), 0).empty());
}

TEST (FirmwareImageFormat, Crc16IsCcittWithStartFFFFAndTravelsInThreeBytes)
{
    const std::string check = "123456789";
    const auto crc = ImageFormat::crc16 (reinterpret_cast<const std::uint8_t*> (check.data()), check.size());
    EXPECT_EQ (crc, 0x29B1);

    // Continuing over a split input gives the same result.
    const auto* p = reinterpret_cast<const std::uint8_t*> (check.data());
    // The third argument is the CRC so far, which lets a caller feed data in parts: here 4 bytes,
    // then the other 5.
    EXPECT_EQ (ImageFormat::crc16 (p + 4, 5, ImageFormat::crc16 (p, 4)), crc);

    Bytes out;
    ImageFormat::appendCrc (out, 0xFFFF);
    // Sixteen bits are spread over 2 + 7 + 7, high part first, so each byte stays below 0x80.
    EXPECT_EQ (out, (Bytes { 0x03, 0x7F, 0x7F }));
    EXPECT_EQ (ImageFormat::readCrc (out.data()), 0xFFFF);
}

// A small but complete image: erase, three data blocks, finish.
Bytes smallImage()
{
    return ImageFormat::makeImage (ImageFormat::makeFirmwareBinary (3), 0x01020304);
}

constexpr std::size_t firstDataOffset = ImageFormat::eraseMessageSize;
// With messages of 9 and 599 bytes this is 9 + 3 * 599 = 1806. The factor 3 must match the block
// count in smallImage().
constexpr std::size_t finishOffset = ImageFormat::eraseMessageSize + 3 * ImageFormat::dataMessageSize;

TEST (FirmwareImageFormat, SmallImageIsAccepted)
{
    const auto bytes = smallImage();
    const auto image = ImageFormat::checkImage (bytes.data(), bytes.size());

    ASSERT_TRUE (image.ok) << image.error;
    EXPECT_EQ (image.messageSizes, (std::vector<std::size_t> { 9, 599, 599, 599, 16 }));
    EXPECT_EQ (image.firmware, ImageFormat::makeFirmwareBinary (3));
    EXPECT_EQ (image.revision, 0x01020304);
}

struct Corruption
{
    const char* name;
    std::function<void (Bytes&)> apply;
    const char* expectedError;
};

void PrintTo (const Corruption& c, std::ostream* os)
{
    *os << c.name;
}

class FirmwareImageFormatRejects : public ::testing::TestWithParam<Corruption>
{
};

TEST_P (FirmwareImageFormatRejects, CorruptedImage)
{
    auto bytes = smallImage();
    GetParam().apply (bytes);

    const auto image = ImageFormat::checkImage (bytes.data(), bytes.size());
    EXPECT_FALSE (image.ok);
    EXPECT_NE (image.error.find (GetParam().expectedError), std::string::npos) << image.error;
}

// The replacement may differ in size from the old message. offset + oldSize must lie within the
// image.
Bytes replaceMessage (const Bytes& image, std::size_t offset, std::size_t oldSize, const Bytes& replacement)
{
    Bytes out (image.begin(), image.begin() + static_cast<std::ptrdiff_t> (offset));
    out.insert (out.end(), replacement.begin(), replacement.end());
    out.insert (out.end(), image.begin() + static_cast<std::ptrdiff_t> (offset + oldSize), image.end());
    return out;
}

// Single-byte edits are addressed from the start or the end of a message: a data message closes
// with three CRC bytes and F7, so its size less 4 is the first CRC byte, of which only bits 0 and
// 1 carry data.
const Corruption corruptions[] = {
    { "FlippedFirmwareBit",
      [] (Bytes& b)
      { b[firstDataOffset + ImageFormat::prefixSize + 2 + 10] ^= 0x01; },
      "fails its checksum" },
    { "WrongSequence",
      [] (Bytes& b)
      {
          const auto firmware = ImageFormat::makeFirmwareBinary (3);
          // Takes the second block's data but numbers it 3, then puts it in second place. Building
          // the message anew, rather than patching the number, leaves the sequence as the error to
          // be found.
          const auto third = ImageFormat::makeDataMessage (3, firmware.data() + ImageFormat::blockSize);
          b = replaceMessage (b, firstDataOffset + ImageFormat::dataMessageSize, ImageFormat::dataMessageSize, third);
      },
      "carries sequence number 3" },
    { "MissingFinish",
      [] (Bytes& b)
      { b.resize (finishOffset); },
      "no finish message" },
    { "BadFinishCrc",
      [] (Bytes& b)
      {
          // The finish message is built from the right CRC with one bit flipped. The message
          // itself stays well formed, so the failure comes from comparing it with the firmware
          // data.
          const auto crc = ImageFormat::crc16 (ImageFormat::makeFirmwareBinary (3).data(), 3 * ImageFormat::blockSize);
          b = replaceMessage (b, finishOffset, ImageFormat::finishMessageSize, ImageFormat::makeFinishMessage (0x01020304, static_cast<std::uint16_t> (crc ^ 0x0100)));
      },
      "does not match the firmware" },
    { "MissingErase",
      [] (Bytes& b)
      { b.erase (b.begin(), b.begin() + ImageFormat::eraseMessageSize); },
      "erase message must come first" },
    { "LastF7Missing",
      [] (Bytes& b)
      { b.pop_back(); },
      "has no F7" },
    { "BytesAfterFinish",
      [] (Bytes& b)
      {
          const auto erase = ImageFormat::makeEraseMessage();
          b.insert (b.end(), erase.begin(), erase.end());
      },
      "after the finish" },
    { "HighByteInsideMessage",
      [] (Bytes& b)
      { b[firstDataOffset + 20] = 0x80; },
      "0x80 or above" },
    { "WrongMidiId",
      [] (Bytes& b)
      { b[firstDataOffset + 5] = 0x3C; },
      "wrong MIDI id" },
    { "WrongManufacturer",
      [] (Bytes& b)
      { b[2] = 0x6C; },
      "wrong manufacturer" },
    // Bits no CRC covers: the high-bit byte of a block's last packed group
    // (one byte long, so only bit 6 is used), the top of a CRC's first byte,
    // the unused low bits of the revision's high-bit byte.
    { "UnusedBitOfLastPackedGroup",
      [] (Bytes& b)
      { b[firstDataOffset + ImageFormat::prefixSize + 2 + ImageFormat::packedBlockSize - 2] ^= 0x01; },
      "unused bits set" },
    { "UnusedBitOfDataCrc",
      [] (Bytes& b)
      { b[firstDataOffset + ImageFormat::dataMessageSize - 4] ^= 0x04; },
      "unused bits set" },
    { "UnusedBitOfFinishRevision",
      [] (Bytes& b)
      { b[finishOffset + ImageFormat::prefixSize] ^= 0x01; },
      "unused bits set" },
    { "UnusedBitOfFinishCrc",
      [] (Bytes& b)
      { b[finishOffset + ImageFormat::finishMessageSize - 4] ^= 0x10; },
      "unused bits set" },
};

INSTANTIATE_TEST_SUITE_P (Table,
                          FirmwareImageFormatRejects,
                          ::testing::ValuesIn (corruptions),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
} // namespace
