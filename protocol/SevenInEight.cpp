#include "protocol/SevenInEight.h"

#include <algorithm>

namespace protocol
{
SevenInEight::Bytes SevenInEight::pack (const std::uint8_t* data, std::size_t size)
{
    Bytes out;

    if (data == nullptr)
        return out;

    out.reserve (size + (size + 6) / 7);

    for (std::size_t start = 0; start < size; start += 7)
    {
        const auto count = std::min<std::size_t> (7, size - start);
        std::uint8_t highBits = 0;

        for (std::size_t k = 0; k < count; ++k)
            if ((data[start + k] & 0x80) != 0)
                highBits |= static_cast<std::uint8_t> (1u << (6 - k));

        out.push_back (highBits);

        for (std::size_t k = 0; k < count; ++k)
            out.push_back (static_cast<std::uint8_t> (data[start + k] & 0x7F));
    }

    return out;
}

SevenInEight::Bytes SevenInEight::unpack (const std::uint8_t* packed, std::size_t size)
{
    Bytes out;

    if (packed == nullptr)
        return out;

    out.reserve (size - (size + 7) / 8);

    for (std::size_t group = 0; group < size; group += 8)
    {
        const auto highBits = packed[group];

        for (std::size_t k = 0; k < 7 && group + 1 + k < size; ++k)
        {
            const bool high = ((highBits >> (6 - k)) & 1) != 0;
            out.push_back (static_cast<std::uint8_t> (packed[group + 1 + k] | (high ? 0x80 : 0)));
        }
    }

    return out;
}
} // namespace protocol
