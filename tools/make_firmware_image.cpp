// Writes the firmware image that ships with the updater, or checks an image
// file against the layout the pedal's boot loader accepts.
//
//   make_firmware_image OUTPUT
//   make_firmware_image --check FILE [--size N] [--revision R]
//
// N and R may be decimal or 0x-prefixed hex. Exit code 0 when the file was
// written or is a valid image, 1 otherwise.

#include "model/firmware/ImageFormat.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
using model::ImageFormat;

int usage()
{
    std::cerr << "usage: make_firmware_image OUTPUT\n"
                 "       make_firmware_image --check FILE [--size N] [--revision R]\n";
    return 1;
}

std::optional<long long> parseNumber (const std::string& text)
{
    if (text.empty())
        return std::nullopt;

    char* end = nullptr;
    const auto value = std::strtoll (text.c_str(), &end, 0);

    if (end == nullptr || *end != '\0')
        return std::nullopt;

    return value;
}

int writeImage (const std::string& path)
{
    const auto firmware = ImageFormat::makeFirmwareBinary (ImageFormat::shippedBlockCount);
    const auto image = ImageFormat::makeImage (firmware, ImageFormat::shippedRevision);

    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (image.data()), static_cast<std::streamsize> (image.size()));
    out.close();

    if (! out)
    {
        std::cerr << path << ": cannot write\n";
        return 1;
    }

    std::cout << path << ": " << image.size() << " bytes, " << (ImageFormat::shippedBlockCount + 2)
              << " messages, revision " << ImageFormat::shippedRevision << "\n";
    return 0;
}

int checkImage (const std::string& path, std::optional<long long> expectedSize, std::optional<long long> expectedRevision)
{
    std::ifstream in (path, std::ios::binary);

    if (! in)
    {
        std::cerr << path << ": cannot read\n";
        return 1;
    }

    const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    // The revision is a signed 32-bit number on the pedal; 0x10023001 and
    // 268578817 name the same one, and so may a negative decimal.
    std::optional<std::int32_t> revision;
    if (expectedRevision)
        revision = static_cast<std::int32_t> (static_cast<std::uint32_t> (*expectedRevision));

    std::optional<std::size_t> size;
    if (expectedSize)
    {
        if (*expectedSize < 0)
        {
            std::cerr << path << ": no image has " << *expectedSize << " bytes\n";
            return 1;
        }

        size = static_cast<std::size_t> (*expectedSize);
    }

    const auto image = ImageFormat::checkImage (bytes.data(), bytes.size(), size, revision);

    if (! image.ok)
    {
        std::cerr << path << ": " << image.error << "\n";
        return 1;
    }

    std::cout << path << ": valid image, " << bytes.size() << " bytes, " << image.messageSizes.size()
              << " messages, revision " << image.revision << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);

    if (args.size() == 1 && args[0].rfind ("--", 0) != 0)
        return writeImage (args[0]);

    if (args.empty() || args[0] != "--check" || args.size() < 2 || args.size() % 2 != 0)
        return usage();

    std::optional<long long> size, revision;

    for (std::size_t i = 2; i < args.size(); i += 2)
    {
        const auto value = parseNumber (args[i + 1]);

        if (! value)
            return usage();

        if (args[i] == "--size")
            size = value;
        else if (args[i] == "--revision")
            revision = value;
        else
            return usage();
    }

    return checkImage (args[1], size, revision);
}
