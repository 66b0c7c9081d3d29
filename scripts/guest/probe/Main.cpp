// Checks JUCE's MIDI ports against a real ALSA sequencer in the shape in which
// the updater meets the pedal: one process owns a virtual input and output of
// equal name (as the pedal's USB-MIDI ports appear), another finds that pair by
// name, opens both and exchanges SysEx with it.
//
//   midi_port_probe serve  [--name NAME] [--seconds N]
//   midi_port_probe client [--name NAME] [--rounds N] [--wait SECONDS] [--identify-only]
//   midi_port_probe cpu    [--millions N]
//
// serve answers the identify request F0 00 6B 2E 00 3B 00 F7 with
// F0 00 6B 2E 00 3B 01 F7, sends back an echo request (command 7E) with the
// command changed to 7F, and stops on command 7D or after N seconds.
// client exits 0 only when every round trip came back intact. With
// --identify-only it only times identify round trips and takes any reply with
// the header and command 0x01, whatever follows, as the updater does: so it
// can time the simulated pedal (rova38_pedal) on its ports. cpu times fixed
// amounts of a few kinds of work, to compare the guest's CPU with the host's.
//
// Neither mode runs a JUCE message loop: on Linux the input callback comes on
// JUCE's own "JUCE MIDI Input" thread and sendMessageNow writes straight to the
// sequencer, so the ports work without one.

#include "SysExInbox.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

namespace
{
const juce::uint8 header[] = { 0x00, 0x6b, 0x2e, 0x00, 0x3b };
constexpr juce::uint8 cmdIdentify = 0x00;
constexpr juce::uint8 cmdIdentifyReply = 0x01;
constexpr juce::uint8 cmdQuit = 0x7d;
constexpr juce::uint8 cmdEcho = 0x7e;
constexpr juce::uint8 cmdEchoReply = 0x7f;
constexpr int headerSize = (int) sizeof (header);

// The size of the pedal's firmware packages.
constexpr int echoMessageSize = 599;
constexpr int replyTimeoutMs = 2000;

juce::MidiMessage makeRequest (juce::uint8 command, const std::vector<juce::uint8>& payload = {})
{
    std::vector<juce::uint8> body (header, header + headerSize);
    body.push_back (command);
    body.insert (body.end(), payload.begin(), payload.end());
    return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
}

/** The command byte of a SysEx message that carries our header, or -1. */
int commandOf (const juce::MidiMessage& message)
{
    const auto* data = message.getSysExData();
    const auto size = message.getSysExDataSize();

    if (size <= headerSize || ! std::equal (header, header + headerSize, data))
        return -1;

    return data[headerSize];
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::String hexOf (const juce::MidiMessage& message)
{
    return juce::String::toHexString (message.getRawData(), std::min (message.getRawDataSize(), 16))
           + (message.getRawDataSize() > 16 ? " ..." : "");
}

struct Options
{
    juce::String mode;
    juce::String name { "Rova38 boot" };
    int seconds = 60;
    int rounds = 20;
    int waitSeconds = 30;
    int millions = 200;
    bool identifyOnly = false;
};

bool parseOptions (const juce::StringArray& args, Options& options)
{
    if (args.isEmpty())
        return false;

    options.mode = args[0];

    for (int i = 1; i < args.size(); i += 2)
    {
        if (args[i] == "--identify-only")
        {
            options.identifyOnly = true;
            --i;
            continue;
        }

        if (i + 1 >= args.size())
            return false;

        const auto& key = args[i];
        const auto& value = args[i + 1];

        if (key == "--name")
            options.name = value;
        else if (key == "--seconds")
            options.seconds = value.getIntValue();
        else if (key == "--rounds")
            options.rounds = value.getIntValue();
        else if (key == "--wait")
            options.waitSeconds = value.getIntValue();
        else if (key == "--millions")
            options.millions = value.getIntValue();
        else
            return false;
    }

    return options.mode == "serve" || options.mode == "client" || options.mode == "cpu";
}

int serve (const Options& options)
{
    SysExInbox inbox;
    const auto started = nowMs();
    auto input = juce::MidiInput::createNewDevice (options.name, &inbox);
    auto output = juce::MidiOutput::createNewDevice (options.name);

    if (input == nullptr || output == nullptr)
    {
        std::cout << "serve: cannot create the virtual ports \"" << options.name << "\"" << std::endl;
        return 1;
    }

    input->start();
    std::cout << "serve: ports \"" << options.name << "\" ready in " << juce::String (nowMs() - started, 1)
              << " ms (input " << input->getIdentifier() << ", output " << output->getIdentifier() << ")" << std::endl;

    const auto deadline = started + options.seconds * 1000.0;
    int answered = 0;

    while (nowMs() < deadline)
    {
        juce::MidiMessage message;

        if (! inbox.waitForNext (message, 100))
            continue;

        const auto command = commandOf (message);

        if (command == cmdIdentify)
        {
            output->sendMessageNow (makeRequest (cmdIdentifyReply));
            ++answered;
        }
        else if (command == cmdEcho)
        {
            std::vector<juce::uint8> body (message.getSysExData(), message.getSysExData() + message.getSysExDataSize());
            body[(size_t) headerSize] = cmdEchoReply;
            output->sendMessageNow (juce::MidiMessage::createSysExMessage (body.data(), (int) body.size()));
            ++answered;
        }
        else if (command == cmdQuit)
        {
            std::cout << "serve: answered " << answered << " requests, told to stop" << std::endl;
            return 0;
        }
        else
        {
            std::cout << "serve: ignored " << hexOf (message) << std::endl;
        }
    }

    std::cout << "serve: no stop request within " << options.seconds << " s, answered " << answered << std::endl;
    return 1;
}

juce::String namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::StringArray names;

    for (const auto& device : devices)
        names.add ("\"" + device.name + "\" (" + device.identifier + ")");

    return names.joinIntoString (", ");
}

bool findPair (const juce::String& name, juce::MidiDeviceInfo& inputInfo, juce::MidiDeviceInfo& outputInfo)
{
    const auto inputs = juce::MidiInput::getAvailableDevices();
    const auto outputs = juce::MidiOutput::getAvailableDevices();

    for (const auto& in : inputs)
    {
        for (const auto& out : outputs)
        {
            if (in.name == name && out.name == name)
            {
                inputInfo = in;
                outputInfo = out;
                std::cout << "client: inputs: " << namesOf (inputs) << std::endl;
                std::cout << "client: outputs: " << namesOf (outputs) << std::endl;
                return true;
            }
        }
    }

    return false;
}

bool roundTrip (juce::MidiOutput& output, SysExInbox& inbox, const juce::MidiMessage& request, const juce::MidiMessage& expected, double& elapsedMs, bool headerAndCommandOnly = false)
{
    inbox.clear();
    const auto sent = nowMs();
    output.sendMessageNow (request);

    juce::MidiMessage reply;

    if (! inbox.waitForNext (reply, replyTimeoutMs))
    {
        std::cout << "client: no reply to " << hexOf (request) << " within " << replyTimeoutMs << " ms" << std::endl;
        return false;
    }

    elapsedMs = nowMs() - sent;

    if (headerAndCommandOnly && commandOf (reply) == commandOf (expected))
        return true;

    if (reply.getRawDataSize() != expected.getRawDataSize()
        || ! std::equal (reply.getRawData(), reply.getRawData() + reply.getRawDataSize(), expected.getRawData()))
    {
        std::cout << "client: reply " << hexOf (reply) << " (" << reply.getRawDataSize() << " bytes) differs from "
                  << hexOf (expected) << " (" << expected.getRawDataSize() << " bytes)" << std::endl;
        return false;
    }

    return true;
}

int client (const Options& options)
{
    const auto started = nowMs();
    const auto deadline = started + options.waitSeconds * 1000.0;
    juce::MidiDeviceInfo inputInfo, outputInfo;

    while (! findPair (options.name, inputInfo, outputInfo))
    {
        if (nowMs() > deadline)
        {
            std::cout << "client: no input and output named \"" << options.name << "\" within "
                      << options.waitSeconds << " s" << std::endl;
            return 1;
        }

        juce::Thread::sleep (50);
    }

    const auto found = nowMs();
    std::cout << "client: found the pair \"" << options.name << "\" after " << juce::String (found - started, 1)
              << " ms" << std::endl;

    SysExInbox inbox;
    auto output = juce::MidiOutput::openDevice (outputInfo.identifier);
    auto input = juce::MidiInput::openDevice (inputInfo.identifier, &inbox);

    if (input == nullptr || output == nullptr)
    {
        std::cout << "client: cannot open the pair" << std::endl;
        return 1;
    }

    input->start();
    std::cout << "client: opened both in " << juce::String (nowMs() - found, 1) << " ms" << std::endl;

    std::vector<double> times;

    for (int round = 0; round < options.rounds; ++round)
    {
        double elapsed = 0;

        if (! roundTrip (*output, inbox, makeRequest (cmdIdentify), makeRequest (cmdIdentifyReply), elapsed, options.identifyOnly))
            return 1;

        times.push_back (elapsed);
    }

    if (! times.empty())
    {
        std::sort (times.begin(), times.end());
        std::cout << "client: " << times.size() << " identify round trips: min " << juce::String (times.front(), 2)
                  << " ms, median " << juce::String (times[times.size() / 2], 2) << " ms, max "
                  << juce::String (times.back(), 2) << " ms" << std::endl;
    }

    if (options.identifyOnly)
        return 0;

    std::vector<juce::uint8> payload;

    for (int i = 0; payload.size() < (size_t) (echoMessageSize - headerSize - 3); ++i)
        payload.push_back ((juce::uint8) ((i * 37 + 11) & 0x7f));

    double echoMs = 0;

    if (! roundTrip (*output, inbox, makeRequest (cmdEcho, payload), makeRequest (cmdEchoReply, payload), echoMs))
        return 1;

    std::cout << "client: " << echoMessageSize << "-byte SysEx came back intact in " << juce::String (echoMs, 2)
              << " ms" << std::endl;

    output->sendMessageNow (makeRequest (cmdQuit));
    std::cout << "client: done in " << juce::String (nowMs() - started, 1) << " ms" << std::endl;
    return 0;
}

/** Milliseconds taken by `work`. */
template <typename Work>
double timeMs (Work&& work)
{
    const auto started = nowMs();
    work();
    return nowMs() - started;
}

int cpu (const Options& options)
{
    // Three kinds of work slow down very differently under emulation: plain
    // register arithmetic hardly at all, branchy memory-bound code and the
    // allocator far more.
    const auto steps = (std::int64_t) options.millions * 1000000;
    std::uint64_t state = 88172645463325252ull;
    const auto next = [&state]
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };

    const auto aluMs = timeMs ([&]
                               {
                                   for (std::int64_t i = 0; i < steps; ++i)
                                       next(); });

    std::vector<std::uint32_t> values ((size_t) steps / 100);
    const auto sortMs = timeMs ([&]
                                {
                                    for (auto& value : values)
                                        value = (std::uint32_t) next();

                                    std::sort (values.begin(), values.end()); });

    size_t totalLength = 0;
    const auto allocMs = timeMs ([&]
                                 {
                                     for (std::int64_t round = 0; round < steps / 2000000; ++round)
                                     {
                                         juce::StringArray lines;

                                         for (int i = 0; i < 10000; ++i)
                                             lines.add (juce::String::toHexString ((juce::int64) next()) + " " + juce::String (i));

                                         totalLength += (size_t) lines.joinIntoString ("\n").length();
                                     } });

    std::cout << "cpu: alu " << juce::roundToInt (aluMs) << " ms, sort " << juce::roundToInt (sortMs) << " ms, alloc "
              << juce::roundToInt (allocMs) << " ms (" << ((state ^ values[values.size() / 2] ^ totalLength) & 0xff)
              << ")" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;

    if (! parseOptions (args, options))
    {
        std::cout << "usage: midi_port_probe serve|client|cpu [--name NAME] [--seconds N] [--rounds N] "
                     "[--wait SECONDS] [--millions N] [--identify-only]"
                  << std::endl;
        return 2;
    }

    if (options.mode == "serve")
        return serve (options);

    if (options.mode == "client")
        return client (options);

    return cpu (options);
}
