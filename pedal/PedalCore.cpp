#include "pedal/PedalCore.h"

#include "midi/SysEx.h"
#include "model/firmware/ImageFormat.h"

namespace pedal
{
using model::ImageFormat;

// The revision is read from the options member, since o has already been moved from.
PedalCore::PedalCore (PedalOptions o)
    : options (std::move (o))
    , revision (options.oldRevision)
{
}

// Works only from Mode::off; a later call returns no actions, so the ports are not plugged in
// twice.
PedalCore::Actions PedalCore::powerOn (juce::int64 nowMs)
{
    Actions actions;

    if (mode != Mode::off)
        return actions;

    mode = options.startInBootLoader ? Mode::bootLoader : Mode::application;
    actions.push_back ({ Action::Type::plugIn, nowMs, {}, getPortName (nowMs) });
    return actions;
}

PedalCore::Mode PedalCore::modeAt (juce::int64 nowMs) const noexcept
{
    if (mode == Mode::restarting && options.comesBackAfterRestart && nowMs >= restartEndsAt)
        return Mode::application;

    // Put back with no firmware that could run: the boot loader starts.
    if (mode == Mode::unplugged && plugBackAt && nowMs >= *plugBackAt)
        return Mode::bootLoader;

    return mode;
}

// Returns an empty name while the pedal has no ports.
juce::String PedalCore::getPortName (juce::int64 nowMs) const
{
    // Only a pedal in its boot loader is flashed, so kept ports carry the boot name.
    if (options.keepPortsThroughRestart && report.restarts > 0)
        return options.bootName;

    switch (modeAt (nowMs))
    {
        case Mode::bootLoader:
            return options.bootName;
        case Mode::application:
            return options.applicationName;
        case Mode::off:
        case Mode::restarting:
        case Mode::unplugged:
            break;
    }

    return {};
}

bool PedalCore::isInBootLoader (juce::int64 nowMs) const
{
    return modeAt (nowMs) == Mode::bootLoader;
}

// Adds header and end byte around the payload, which goes in unchanged, so the caller must pass
// bytes below 0x80.
PedalCore::Bytes PedalCore::makeMessage (juce::uint8 command, const Bytes& payload) const
{
    Bytes m { midi::SysEx::sysExStart,
              midi::SysEx::manufacturerId[0],
              midi::SysEx::manufacturerId[1],
              midi::SysEx::manufacturerId[2],
              midi::SysEx::midiIdHigh (options.midiId),
              midi::SysEx::midiIdLow (options.midiId),
              command };
    m.insert (m.end(), payload.begin(), payload.end());
    m.push_back (midi::SysEx::sysExEnd);
    return m;
}

void PedalCore::send (Actions& actions, juce::int64 timeMs, Bytes message) const
{
    actions.push_back ({ Action::Type::send, timeMs, std::move (message), {} });
}

void PedalCore::addNoise (Actions& actions, juce::int64 timeMs) const
{
    // The two notices alternate: a noticeFlood of 3 gives erase done, package ack, erase done.
    for (int i = 0; i < options.noticeFlood; ++i)
        send (actions, timeMs, makeMessage (i % 2 == 0 ? midi::SysEx::ReplyEraseDone : midi::SysEx::ReplyPackageAck, { 0x00 }));

    if (options.foreignTraffic)
    {
        const auto high = midi::SysEx::midiIdHigh (options.midiId);
        const auto low = midi::SysEx::midiIdLow (options.midiId);
        // Shaped like this pedal's own identify and revision replies, so only
        // the header tells them apart.
        send (actions, timeMs, { 0xF0, 0x00, 0x21, 0x09, high, low, midi::SysEx::ReplyIdentified, 0xF7 });
        // The neighbouring MIDI id differs from the pedal's own in the low byte alone. The mask
        // wraps 0x7F to 0x00, keeping it a valid data byte.
        send (actions, timeMs, { 0xF0, 0x00, 0x6B, 0x2E, high, static_cast<std::uint8_t> ((low + 1) & 0x7F), options.revisionReplyCommand, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF7 });
        send (actions, timeMs, { 0xF0, 0x00, 0x6B, 0x2E, high, static_cast<std::uint8_t> ((low + 1) & 0x7F), midi::SysEx::ReplyIdentified, 0xF7 });
        send (actions, timeMs, { 0x90, 0x3C, 0x64 });
    }
}

PedalCore::Actions PedalCore::receive (const Bytes& message, juce::int64 nowMs)
{
    const auto wasUnplugged = mode == Mode::unplugged;
    mode = modeAt (nowMs);
    Actions actions;

    if (wasUnplugged && mode == Mode::bootLoader)
        startAfresh();

    if (mode == Mode::off || mode == Mode::restarting || mode == Mode::unplugged)
        return actions;

    report.received.push_back ({ nowMs, message });

    if (options.echoRequests)
        send (actions, nowMs, message);

    // Requests are taken whatever MIDI id they carry; the pedal answers with its own.
    if (message.size() < static_cast<size_t> (midi::SysEx::minimumMessageSize) || message.front() != midi::SysEx::sysExStart
        || message.back() != midi::SysEx::sysExEnd || message[1] != midi::SysEx::manufacturerId[0]
        || message[2] != midi::SysEx::manufacturerId[1] || message[3] != midi::SysEx::manufacturerId[2])
        return actions;

    switch (message[midi::SysEx::commandOffset])
    {
        case midi::SysEx::CmdIdentify:
            identify (actions, nowMs);
            break;

        case midi::SysEx::CmdReadRevision:
            readRevision (actions, nowMs);
            break;

        case ImageFormat::cmdErase:
            if (mode == Mode::bootLoader)
                erase (actions, message, nowMs);
            break;

        case ImageFormat::cmdData:
            if (mode == Mode::bootLoader)
            {
                if (auto* attempt = openAttempt())
                {
                    ++attempt->imageMessages;
                    ++attempt->dataMessages;
                }

                data (actions, message, nowMs);
            }
            break;

        case ImageFormat::cmdFinish:
            if (mode == Mode::bootLoader)
            {
                if (auto* attempt = openAttempt())
                    ++attempt->imageMessages;

                finish (actions, message, nowMs);
            }
            break;

        default:
            break;
    }

    return actions;
}

void PedalCore::identify (Actions& actions, juce::int64 nowMs)
{
    ++report.identifyRequests;
    const auto at = nowMs + options.identifyDelayMs;
    // Noise is queued ahead of the real reply and for the same time, and it is sent even when the
    // reply is withheld.
    addNoise (actions, at);

    if (options.answerIdentify)
        send (actions, at, makeMessage (midi::SysEx::ReplyIdentified, { mode == Mode::bootLoader ? modeBootLoader : modeApplication }));
}

void PedalCore::readRevision (Actions& actions, juce::int64 nowMs)
{
    ++report.revisionRequests;
    const auto at = nowMs + options.revisionDelayMs;
    addNoise (actions, at);

    // The count already includes this request: with a value of 3, requests 1 and 2 go unanswered
    // and the third gets the first reply.
    if (report.revisionRequests < options.answerRevisionFromRequest)
        return;

    for (int copy = 0; copy < options.revisionReplyCopies; ++copy)
    {
        send (actions, at, revisionReply (options.shortRevisionReply ? 2 : 4));
        ++report.revisionReplies;
    }
}

// Sends the revision with its lowest byte first, packed into 7-bit bytes. For 0x01020304 the
// source is 04 03 02 01, and with packedBytes 2 only 04 03 is sent.
PedalCore::Bytes PedalCore::revisionReply (int packedBytes) const
{
    const auto r = static_cast<std::uint32_t> (revision);
    const std::uint8_t le[4] = { static_cast<std::uint8_t> (r),
                                 static_cast<std::uint8_t> (r >> 8),
                                 static_cast<std::uint8_t> (r >> 16),
                                 static_cast<std::uint8_t> (r >> 24) };
    return makeMessage (options.revisionReplyCommand, ImageFormat::pack7in8 (le, static_cast<size_t> (packedBytes)));
}

// Makes a revision reply nobody asked for, or an empty message while the pedal is silent. It asks
// modeAt without storing the result.
PedalCore::Bytes PedalCore::chatter (juce::int64 nowMs)
{
    const auto now = modeAt (nowMs);

    if (now != Mode::bootLoader && now != Mode::application)
        return {};

    ++report.unaskedReplies;
    return revisionReply (4);
}

void PedalCore::erase (Actions& actions, const Bytes& message, juce::int64 nowMs)
{
    // An erase of another format version, or damaged on the way, must not
    // wipe the firmware: the blocks that follow would be read by rules the
    // pedal does not know, and a flash from them would pass for a good one.
    if (ImageFormat::parseMessage (message.data(), message.size()).kind != ImageFormat::Kind::erase)
        return;

    ++report.erases;

    if (openAttempt() != nullptr)
        endAttempt ("a new erase");

    PedalReport::Attempt attempt;
    attempt.startedAtMs = nowMs;
    attempt.firstReceived = report.received.size() - 1;
    attempt.imageMessages = 1;
    attempt.revision = revision;
    report.attempts.push_back (std::move (attempt));

    erased = true;
    eraseEndsAt = nowMs + options.eraseMs;
    imageBroken = false;
    expectedSequence = 1;
    firmware.clear();
    lastTakenAt.reset();
    lastDataArrivedAt.reset();
    report.blocksAccepted = 0;

    if (options.sendNotices)
        send (actions, eraseEndsAt, makeMessage (midi::SysEx::ReplyEraseDone, {}));
}

void PedalCore::data (Actions& actions, Bytes message, juce::int64 nowMs)
{
    const auto index = ++report.dataMessages;

    if (lastDataArrivedAt)
        report.dataGapsMs.push_back (nowMs - *lastDataArrivedAt);

    lastDataArrivedAt = nowMs;

    // The cable comes out just after this message arrived: the message is
    // in, but nothing more is taken, answered or flashed.
    if (index == options.unplugAfterDataMessage)
    {
        mode = Mode::unplugged;
        imageBroken = true;
        endAttempt ("ports gone");
        actions.push_back ({ Action::Type::unplug, nowMs, {}, {} });

        if (options.replugAfterMs > 0)
        {
            plugBackAt = nowMs + options.replugAfterMs;
            actions.push_back ({ Action::Type::plugIn, *plugBackAt, {}, options.bootName });
        }

        return;
    }

    const bool lost = index == options.dropDataMessage
                      || ! erased
                      || nowMs < eraseEndsAt
                      || (lastTakenAt && nowMs - *lastTakenAt < options.minimumGapMs);

    if (lost)
    {
        ++report.messagesLost;
        imageBroken = true;
        return;
    }

    lastTakenAt = nowMs;

    if (index == options.corruptDataMessage && message.size() > ImageFormat::prefixSize + 10)
        message[ImageFormat::prefixSize + 10] ^= 0x01;

    const auto parsed = ImageFormat::parseMessage (message.data(), message.size());

    if (parsed.kind != ImageFormat::Kind::data)
    {
        ++report.checksumErrors;
        imageBroken = true;
        return;
    }

    if (parsed.sequence != expectedSequence)
    {
        ++report.sequenceErrors;
        imageBroken = true;
    }
    else
    {
        firmware.insert (firmware.end(), parsed.block.begin(), parsed.block.end());
        ++report.blocksAccepted;

        if (auto* attempt = openAttempt())
            ++attempt->blocksAccepted;
    }

    expectedSequence = parsed.sequence + 1;

    if (options.sendNotices)
        send (actions, nowMs + 1, makeMessage (midi::SysEx::ReplyPackageAck, { message[ImageFormat::prefixSize], message[ImageFormat::prefixSize + 1] }));
}

void PedalCore::finish (Actions& actions, const Bytes& message, juce::int64 nowMs)
{
    const auto parsed = ImageFormat::parseMessage (message.data(), message.size());

    const auto refuse = [this] (std::string why)
    {
        report.refusal = why;

        if (openAttempt() != nullptr)
            endAttempt ("refused: " + why);
    };

    if (parsed.kind != ImageFormat::Kind::finish)
        return refuse ("finish message unreadable: " + parsed.error);

    if (! erased)
        return refuse ("finish without erase");

    if (nowMs < eraseEndsAt)
        return refuse ("finish while erasing");

    if (imageBroken)
        return refuse ("blocks lost, damaged or out of order");

    if (firmware.empty())
        return refuse ("no firmware blocks");

    if (ImageFormat::crc16 (firmware.data(), firmware.size()) != parsed.firmwareCrc)
        return refuse ("firmware checksum mismatch");

    revision = options.revisionAfterFlash.value_or (parsed.revision);
    report.flashed = true;
    report.revisionFlashed = revision;
    report.refusal.clear();
    ++report.restarts;
    erased = false;

    if (auto* attempt = openAttempt())
    {
        attempt->flashed = true;
        attempt->revision = revision;
        endAttempt ("flashed");
    }

    mode = Mode::restarting;
    restartEndsAt = nowMs + options.restartMs;

    if (options.keepPortsThroughRestart)
        return;

    actions.push_back ({ Action::Type::unplug, nowMs, {}, {} });

    if (options.comesBackAfterRestart)
        actions.push_back ({ Action::Type::plugIn, restartEndsAt, {}, options.applicationName });
}

void PedalCore::startAfresh()
{
    plugBackAt.reset();
    erased = false;
    eraseEndsAt = 0;
    imageBroken = false;
    expectedSequence = 1;
    firmware.clear();
    lastTakenAt.reset();
    lastDataArrivedAt.reset();
}

PedalReport::Attempt* PedalCore::openAttempt() noexcept
{
    if (report.attempts.empty() || ! report.attempts.back().ending.empty())
        return nullptr;

    return &report.attempts.back();
}

void PedalCore::endAttempt (std::string how)
{
    if (auto* attempt = openAttempt())
    {
        attempt->revision = revision;
        attempt->ending = std::move (how);
    }
}
} // namespace pedal
