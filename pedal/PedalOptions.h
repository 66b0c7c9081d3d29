#pragma once

#include <juce_core/juce_core.h>
#include <optional>

namespace pedal
{
/**
    How a simulated Rova38 behaves: its identity and timing, and the faults
    it can be told to have. The defaults are a healthy pedal in its boot
    loader.

    Threads: plain data, copied into the pedal when it is made.
*/
struct PedalOptions
{
    //==============================================================================
    juce::String bootName { "Rova38 boot" };
    juce::String applicationName { "Rova38" };
    /** Where the simulated pedal is plugged in, as the in-process service
        reports it (a USB socket, "usb:1-1"); empty: nowhere it tells, as a
        program's own ports. Every plug-in of the pedal comes back there. */
    juce::String place;
    /** The USB device controller a USB pedal binds its gadget to (a name in
        /sys/class/udc, "dummy_udc.1"); empty: the first one. A second USB
        pedal beside a first needs one of its own: a gadget unbound for its
        restart leaves its controller free for anybody. */
    juce::String usbController;
    /** Off: the pedal runs its application and its ports carry applicationName. */
    bool startInBootLoader = true;
    /** The MIDI id in every message the pedal sends. Requests are answered
        whatever id they carry, so another id here is a pedal that answers
        with a header the link does not accept. */
    juce::uint16 midiId = 0x003B;
    /** The revision held before any flash: what the boot loader, or the
        application of a pedal started outside it, answers with. */
    juce::int32 oldRevision = 0x10022F00;

    //==============================================================================
    /** Off: identify requests go unanswered. */
    bool answerIdentify = true;
    /** How long after an identify request the answer goes out. */
    int identifyDelayMs = 2;
    /** Erasing the old firmware; the updater waits a fixed 20 s. */
    int eraseMs = 8000;
    /** The pedal needs this long to take one data message; one that arrives
        sooner after the last it took is lost. */
    int minimumGapMs = 80;
    /** Off: no erase-done or package notices. */
    bool sendNotices = true;

    //==============================================================================
    /** The k-th data message (counting from 1, 0 for none) is lost on reception. */
    int dropDataMessage = 0;
    /** The k-th data message (counting from 1, 0 for none) is damaged on reception. */
    int corruptDataMessage = 0;
    /** Right after the k-th data message (counting from 1, 0 for never) the
        cable is pulled: the ports vanish and, unless replugAfterMs says
        otherwise, never come back. */
    int unplugAfterDataMessage = 0;
    /** The pulled cable is put back this many ms later (0: never). The
        pedal is powered by the cable, so it starts afresh, and with only
        part of an image written it has no firmware to start: it runs its
        boot loader, under bootName, and takes only a new erase and a whole
        new image. */
    int replugAfterMs = 0;

    //==============================================================================
    /** After flashing, the ports are gone this long before they come back
        under applicationName. */
    int restartMs = 4000;
    /** Off: after flashing, the ports never come back. */
    bool comesBackAfterRestart = true;
    /** On: the ports stay as they are (same name, never closed) through the
        restart, and the pedal is only silent for restartMs. Stands in for a
        host that notices new ports by itself where the updater's MIDI
        service cannot: Wine lists the sequencer's ports once per process,
        so ports made after the restart never reach a running updater there,
        while Windows itself refreshes its list when a USB device comes back. */
    bool keepPortsThroughRestart = false;
    /** The revision reported after flashing, if not the image's own. */
    std::optional<juce::int32> revisionAfterFlash;

    //==============================================================================
    /** Command byte of the revision reply (any but 0x01, 0x53, 0x54). */
    juce::uint8 revisionReplyCommand = 0x04;
    int revisionDelayMs = 2;
    /** Revision requests before this one (counting from 1) go unanswered. */
    int answerRevisionFromRequest = 1;
    /** Each revision request is answered this many times. */
    int revisionReplyCopies = 1;
    /** The revision reply's payload decodes to two bytes only. */
    bool shortRevisionReply = false;

    //==============================================================================
    /** Erase-done and package notices sent with every identify and revision
        request, ahead of the answer (if any). */
    int noticeFlood = 0;
    /** Messages of another manufacturer, of this manufacturer for another
        MIDI id, and a note, sent with every identify and revision request,
        ahead of the answer (if any). */
    bool foreignTraffic = false;
    /** Every this many ms (0: never) an unasked revision reply goes out while
        the ports are up, with the revision the pedal holds at the time: a
        chattering pedal whose replies reach the link whether or not a
        request is waiting. */
    int replyFloodMs = 0;
    /** Every message that reaches the pedal is sent back at once, ahead of
        any answer: an interface or driver on the way that echoes what it
        is sent. */
    bool echoRequests = false;
};
} // namespace pedal
