#include "pedal/PedalReport.h"

#include "model/firmware/ImageFormat.h"

#include <algorithm>

namespace pedal
{
PedalReport::Bytes PedalReport::imageBytes (size_t from, size_t to) const
{
    using model::ImageFormat;
    Bytes image;

    for (auto i = from; i < std::min (to, received.size()); ++i)
    {
        const auto& m = received[i].bytes;

        if (m.size() > ImageFormat::prefixSize && m[0] == ImageFormat::sysExStart && m[1] == ImageFormat::manufacturer[0]
            && m[2] == ImageFormat::manufacturer[1] && m[3] == ImageFormat::manufacturer[2]
            && (m[6] == ImageFormat::cmdErase || m[6] == ImageFormat::cmdData || m[6] == ImageFormat::cmdFinish))
            image.insert (image.end(), m.begin(), m.end());
    }

    return image;
}

PedalReport::Bytes PedalReport::lastAttemptImageBytes() const
{
    return imageBytes (attempts.empty() ? 0 : attempts.back().firstReceived, received.size());
}
} // namespace pedal
