// The check the build runs on the firmware image it embeds
// (make_firmware_image --check FILE --size N --revision R), on images damaged
// in every way a disk, a copy or a careless edit can: bytes changed, put in,
// taken out, repeated, or the file cut short. It must refuse every damaged
// image with a reason and accept the undamaged one.
//
// Input: a mode byte (0: the shipped image, 7 mod 8: the input itself is the
// image, else a generated image of 1 to 3 blocks), then for a generated image
// four bytes of revision, then damage, five bytes each: what, which message,
// where in it (16 bits, see placeOf), value.

#include "fuzz/FuzzTargets.h"
#include "model/FirmwareClass.h"
#include "model/firmware/ImageFormat.h"

#include <algorithm>
#include <memory>

namespace fuzz
{
namespace
{
    using model::ImageFormat;

    /** The generated images, one per block count: making one costs more
        than checking it. */
    const Bytes& firmwareOfBlocks (int blocks)
    {
        static const Bytes firmware[] = { ImageFormat::makeFirmwareBinary (1),
                                          ImageFormat::makeFirmwareBinary (2),
                                          ImageFormat::makeFirmwareBinary (3) };
        return firmware[blocks - 1];
    }

    const FirmwareClass& shippedImage()
    {
        static const auto image = std::make_unique<FirmwareClass>();
        return *image;
    }

    /** Where a damage step strikes: in the message-th message (counted by
        its F0, modulo their number), offset bytes from its start, or, with
        bit 15 set, up to 31 bytes back from its F7: the bytes at either end
        of a message (frame, header, CRC, the last packed group) are where a
        checker is most easily wrong. */
    std::size_t placeOf (const Bytes& image, std::uint8_t message, std::uint16_t offset)
    {
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < image.size(); ++i)
            if (image[i] == 0xF0)
                starts.push_back (i);

        if (starts.empty())
            return image.empty() ? 0 : offset % image.size();

        const auto start = starts[message % starts.size()];
        const auto end = std::find (image.begin() + static_cast<std::ptrdiff_t> (start), image.end(), 0xF7);
        const auto length = static_cast<std::size_t> (end - image.begin()) - start + (end == image.end() ? 0 : 1);
        if ((offset & 0x8000) != 0)
            return start + length - 1 - (offset & 0x1Fu) % length;

        return start + static_cast<std::size_t> (offset) % length;
    }

    void damage (Bytes& image, InputReader& in)
    {
        while (! in.atEnd())
        {
            const auto what = in.byte() % 6;
            const auto message = in.byte();
            const auto pos = placeOf (image, message, in.word());
            const auto value = in.byte();
            const auto from = image.begin() + static_cast<std::ptrdiff_t> (pos);
            const auto upTo = [&] (std::size_t n)
            { return image.begin() + static_cast<std::ptrdiff_t> (std::min (image.size(), pos + n)); };

            switch (what)
            {
                case 0:
                    if (pos < image.size())
                        image[pos] ^= value == 0 ? 1 : value;
                    break;
                case 1:
                    if (pos < image.size())
                        image[pos] = value;
                    break;
                case 2:
                    image.insert (from, value);
                    break;
                case 3:
                    image.erase (from, upTo (value % 32 + 1u));
                    break;
                case 4:
                    image.resize (pos);
                    break;
                default:
                {
                    const Bytes copy (from, upTo (value + 1u));
                    image.insert (upTo (value + 1u), copy.begin(), copy.end());
                    break;
                }
            }
        }
    }

    /** original: the image before the damage, if there was one. */
    void checkVerdict (const Bytes* original,
                       const Bytes& image,
                       std::optional<std::size_t> expectedSize,
                       std::optional<std::int32_t> expectedRevision)
    {
        const auto result = ImageFormat::checkImage (image.data(), image.size(), expectedSize, expectedRevision);

        if (! result.ok)
        {
            require (! result.error.empty(), "a refused image is refused with a reason");
            require (original == nullptr || image != *original, "the undamaged image is accepted");
            return;
        }

        require (result.error.empty(), "an accepted image has no error");
        require (! expectedSize || image.size() == *expectedSize, "an accepted image has the size the updater is built for");
        require (! expectedRevision || result.revision == *expectedRevision, "an accepted image carries the revision the updater is built for");

        // Accepted means: these are exactly the bytes the generator writes
        // for the firmware and revision the image says it carries. Anything
        // else is damage that slipped through.
        require (ImageFormat::makeImage (result.firmware, result.revision) == image, "an accepted image is exactly the image of what it carries");
    }
} // namespace

void runImageCheck (const std::uint8_t* data, std::size_t size)
{
    InputReader in (data, size);
    const auto mode = in.byte();

    if (mode % 8 == 7)
    {
        // Any bytes at all, as if some other file had been put in the image's place.
        const auto raw = in.rest();
        checkVerdict (nullptr, raw, std::nullopt, std::nullopt);
        checkVerdict (nullptr, raw, ImageFormat::shippedImageSize, ImageFormat::shippedRevision);
        return;
    }

    Bytes original;
    std::int32_t revision = 0;

    // The shipped image takes a hundred times longer to check than a
    // generated one of three blocks, which has the same layout; it gets one
    // mode of 256.
    if (mode == 0)
    {
        const auto& shipped = shippedImage();
        original.assign (shipped.getData(), shipped.getData() + shipped.getSize());
        revision = shipped.getSvnNumber();
    }
    else
    {
        revision = static_cast<std::int32_t> (in.longWord());
        original = ImageFormat::makeImage (firmwareOfBlocks (mode % 3 + 1), revision);
    }

    auto image = original;
    damage (image, in);
    checkVerdict (&original, image, original.size(), revision);
}
} // namespace fuzz
