/*
 * Checks the descriptor of the compiled-in firmware and then the image it points to. The first
 * tests cover the descriptor's values, its setters and how it reports its size. The fixture then
 * passes data and size from the descriptor to checkImage, and its tests compare the resulting
 * message list with the raw bytes.
 */
#include "model/FirmwareClass.h"
#include "model/firmware/EmbeddedImage.h"
#include "model/firmware/ImageFormat.h"

#include <gtest/gtest.h>

namespace
{
using model::ImageFormat;

TEST (FirmwareClass, DescribesTheCompiledInImage)
{
    const FirmwareClass firmware;

    EXPECT_EQ (firmware.getSize(), 322287u);
    EXPECT_EQ (firmware.getName(), "Rova38");
    EXPECT_EQ (firmware.getVersion(), "1.0.8");
    EXPECT_EQ (firmware.getSvnNumber(), 268578817);
    EXPECT_EQ (firmware.getSvnNumber(), 0x10023001);
    EXPECT_EQ (firmware.getTag(), 0);
    // Compares addresses, not contents: the descriptor has to hand out the embedded array itself
    // and not a copy.
    EXPECT_EQ (firmware.getData(), model::embedded::firmwareImage);
    EXPECT_EQ (model::embedded::firmwareImageSize, static_cast<std::size_t> (firmware.getSize()));
}

TEST (FirmwareClass, BareBaseHasNoImage)
{
    FirmwareBaseClass bare ("Other", "2.0", -5);

    EXPECT_EQ (bare.getData(), nullptr);
    EXPECT_EQ (bare.getSize(), 0u);
    EXPECT_EQ (bare.getName(), "Other");
    EXPECT_EQ (bare.getVersion(), "2.0");
    EXPECT_EQ (bare.getSvnNumber(), -5);
    EXPECT_EQ (bare.getTag(), 0);
}

TEST (FirmwareClass, NameAndTagCanBeChanged)
{
    FirmwareClass firmware;
    firmware.setName ("Rova38 MkII");
    firmware.setTag (-42);

    EXPECT_EQ (firmware.getName(), "Rova38 MkII");
    EXPECT_EQ (firmware.getTag(), -42);
    EXPECT_EQ (firmware.getVersion(), "1.0.8");
}

// Reaches the protected byte count to show that only its low 32 bits are reported.
struct HugeDescriptor : public FirmwareBaseClass
{
    explicit HugeDescriptor (juce::int64 byteCount)
        : FirmwareBaseClass ("Big", "9", 1) { size = byteCount; }
};

TEST (FirmwareClass, SizeIsTheLow32Bits)
{
    // 2^32 + 5 loses its upper half and leaves 5. The next value just fits and has to come back as
    // a large unsigned number, not as -1.
    EXPECT_EQ (HugeDescriptor ((juce::int64 (1) << 32) + 5).getSize(), 5u);
    EXPECT_EQ (HugeDescriptor (0xFFFFFFFFll).getSize(), 0xFFFFFFFFu);
}

// The image that is compiled in, read through the descriptor as the model does.
class FirmwareImage : public ::testing::Test
{
protected:
    // The order of these members matters: data is read from firmware, and image is computed from
    // both, so they have to be declared after it.
    const FirmwareClass firmware;
    const juce::uint8* const data = firmware.getData();
    const ImageFormat::Image image = ImageFormat::checkImage (data, firmware.getSize());
};

TEST_F (FirmwareImage, IsAValidImageOfTheDescribedSizeAndRevision)
{
    ASSERT_TRUE (image.ok) << image.error;
    EXPECT_EQ (image.revision, firmware.getSvnNumber());
    EXPECT_EQ (image.revision, 268578817);

    std::size_t total = 0;
    for (auto s : image.messageSizes)
        total += s;
    EXPECT_EQ (total, static_cast<std::size_t> (firmware.getSize()));
    // Of the 540 messages, the first erases and the last finishes, which leaves 538 that carry one
    // block each.
    EXPECT_EQ (image.firmware.size(), 538u * ImageFormat::blockSize);
}

TEST_F (FirmwareImage, Holds540MessagesOf9Then599Then16Bytes)
{
    ASSERT_EQ (image.messageSizes.size(), 540u);
    EXPECT_EQ (image.messageSizes.front(), 9u);
    EXPECT_EQ (image.messageSizes.back(), 16u);

    // Indices 1 to 538. Together with the outer two this adds up to 9 + 538 * 599 + 16 = 322287
    // bytes, the size the descriptor reports.
    for (std::size_t i = 1; i < 539; ++i)
        ASSERT_EQ (image.messageSizes[i], 599u) << "message " << i;
}

TEST_F (FirmwareImage, EveryMessageCarriesTheHeaderAndItsCommand)
{
    // The loop below takes index 539 for the finish message, which holds only with exactly 540
    // messages.
    ASSERT_EQ (image.messageSizes.size(), 540u);

    std::size_t offset = 0;
    for (std::size_t i = 0; i < image.messageSizes.size(); ++i)
    {
        const auto* m = data + offset;
        const auto expectedCommand = i == 0 ? ImageFormat::cmdErase : i == 539 ? ImageFormat::cmdFinish
                                                                               : ImageFormat::cmdData;

        ASSERT_EQ (m[0], 0xF0) << "message " << i;
        ASSERT_EQ (m[1], 0x00) << "message " << i;
        ASSERT_EQ (m[2], 0x6B) << "message " << i;
        ASSERT_EQ (m[3], 0x2E) << "message " << i;
        ASSERT_EQ (m[4], 0x00) << "message " << i;
        ASSERT_EQ (m[5], 0x3B) << "message " << i;
        ASSERT_EQ (m[6], expectedCommand) << "message " << i;
        ASSERT_EQ (m[image.messageSizes[i] - 1], 0xF7) << "message " << i;

        // Messages lie back to back, so the sum of the sizes so far is the start of the next one.
        offset += image.messageSizes[i];
    }
}

TEST_F (FirmwareImage, MidiIdAtOffsets4And5Is003B)
{
    EXPECT_EQ ((data[4] << 8) | data[5], 0x003B);
}
} // namespace
