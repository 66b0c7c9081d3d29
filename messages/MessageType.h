#pragma once

namespace message
{
/** Type ids of the messages. The numbers travel nowhere but are tested by every
    endpoint, so they never change; 8, 9 and 18 belong to no message. */
enum class MessageType : int
{
    HelpRequest = 0,
    HelpResponse = 1,
    CloseRequest = 2,
    UpdateRequest = 3,
    ProductInfoRequest = 4,
    ProductInfoResponse = 5,
    UpdateButtonEnable = 6,
    UpdateButtonDisable = 7,
    TextMessage = 10,
    NextPackageRequest = 11,
    NextPackageResponse = 12,
    ProgressUpdate = 13,
    MidiIdRequest = 14,
    MidiIdResponse = 15,
    SVNUpdate = 16,
    SVNNumberRequest = 17,
    DeviceNotFound = 19,
    DeviceFound = 20,
    UpdateStatus = 21,
    OpenMidiDevice = 22,
};
} // namespace message
