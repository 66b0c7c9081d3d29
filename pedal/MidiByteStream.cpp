#include "pedal/MidiByteStream.h"

#include <utility>

namespace pedal
{
namespace
{
    constexpr std::uint8_t sysExStart = 0xF0;
    constexpr std::uint8_t sysExEnd = 0xF7;

    bool isStatus (std::uint8_t b) noexcept { return (b & 0x80) != 0; }
    bool isRealTime (std::uint8_t b) noexcept { return b >= 0xF8; }

    /** Data bytes that follow a status byte other than SysEx and real time. */
    std::size_t dataBytesOf (std::uint8_t status) noexcept
    {
        switch (status & 0xF0)
        {
            case 0xC0:
            case 0xD0:
                return 1;
            case 0xF0:
                break;
            default:
                return 2;
        }

        switch (status)
        {
            case 0xF1: // time code quarter frame
            case 0xF3: // song select
                return 1;
            case 0xF2: // song position
                return 2;
            default: // tune request, undefined, a stray F7
                return 0;
        }
    }
} // namespace

std::vector<MidiByteStream::Bytes> MidiByteStream::feed (const std::uint8_t* data, std::size_t size)
{
    std::vector<Bytes> out;

    for (std::size_t i = 0; i < size; ++i)
    {
        const auto b = data[i];

        if (isRealTime (b))
        {
            out.push_back ({ b });
            continue;
        }

        if (inSysEx)
        {
            if (b == sysExEnd)
            {
                inSysEx = false;

                if (! skippingSysEx)
                {
                    pending.push_back (b);
                    out.push_back (std::move (pending));
                }

                skippingSysEx = false;
                pending.clear();
                continue;
            }

            if (! isStatus (b))
            {
                if (skippingSysEx)
                    continue;

                if (pending.size() + 1 >= maximumSysExSize)
                {
                    ++brokenSysEx;
                    skippingSysEx = true;
                    pending.clear();
                    continue;
                }

                pending.push_back (b);
                continue;
            }

            // Another status byte ends the SysEx without its F7.
            if (! skippingSysEx)
                ++brokenSysEx;

            inSysEx = false;
            skippingSysEx = false;
            pending.clear();
        }

        if (isStatus (b))
        {
            startStatus (b, out);
            continue;
        }

        // A data byte: the next one of the message being built, or the
        // first of another message in running status.
        if (pending.empty())
        {
            if (runningStatus == 0)
                continue;

            pending.push_back (runningStatus);
            dataBytesWanted = dataBytesOf (runningStatus);
        }

        pending.push_back (b);

        if (--dataBytesWanted == 0)
            out.push_back (std::exchange (pending, {}));
    }

    return out;
}

void MidiByteStream::startStatus (std::uint8_t status, std::vector<Bytes>& out)
{
    pending.clear();

    if (status == sysExStart)
    {
        inSysEx = true;
        runningStatus = 0;
        pending.push_back (status);
        return;
    }

    // Only channel messages set a running status; system common ones clear it.
    runningStatus = status < 0xF0 ? status : 0;
    dataBytesWanted = dataBytesOf (status);

    if (dataBytesWanted == 0)
    {
        // A lone F7 is the end of nothing: dropped.
        if (status != sysExEnd)
            out.push_back ({ status });

        return;
    }

    pending.push_back (status);
}
} // namespace pedal
