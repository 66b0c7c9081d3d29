#pragma once

#include "messages/ControllerIF.h"

namespace model
{
/** Endpoint base of the model: it knows only the controller, which it does not own. */
class ModelInterface : public message::Endpoint
{
public:
    explicit ModelInterface (controller::ControllerIF* controllerToUse)
        : controller (controllerToUse)
    {
    }

    ~ModelInterface() override = default;

protected:
    controller::ControllerIF* const controller;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModelInterface)
};
} // namespace model
