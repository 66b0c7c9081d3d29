#pragma once

#include "messages/ControllerIF.h"

namespace downloader
{
/** Endpoint base of the downloader: it knows only the controller, which it does not own. */
class DownloaderInterface : public message::Endpoint
{
public:
    explicit DownloaderInterface (controller::ControllerIF* controllerToUse)
        : controller (controllerToUse)
    {
    }

    ~DownloaderInterface() override = default;

protected:
    controller::ControllerIF* const controller;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloaderInterface)
};
} // namespace downloader
