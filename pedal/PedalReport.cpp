/*
 * Rebuilds the image as it was sent by joining, in order of arrival, the whole messages whose
 * command is erase, data or finish.
 */
#include "pedal/PedalReport.h"

#include "model/firmware/ImageFormat.h"

namespace pedal
{
PedalReport::Bytes PedalReport::imageBytes() const
{
    using model::ImageFormat;
    Bytes image;

    for (const auto& r : received)
    {
        const auto& m = r.bytes;

        // The size test guards the indexes after it. Bytes 4 and 5 are not compared, so their
        // content does not exclude a message.
        if (m.size() > ImageFormat::prefixSize && m[0] == ImageFormat::sysExStart && m[1] == ImageFormat::manufacturer[0]
            && m[2] == ImageFormat::manufacturer[1] && m[3] == ImageFormat::manufacturer[2]
            && (m[6] == ImageFormat::cmdErase || m[6] == ImageFormat::cmdData || m[6] == ImageFormat::cmdFinish))
            image.insert (image.end(), m.begin(), m.end());
    }

    return image;
}
} // namespace pedal
