#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Where the run stands: success, failure, erasing or updating. */
class UpdateStatus : public BaseMessage
{
public:
    enum Status
    {
        success = 0,
        failure = 1,
        erasing = 2,
        updating = 3
    };

    explicit UpdateStatus (int status);

    bool isEqual (const BaseMessage& other) const override;

    const int status;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateStatus)
};
} // namespace message
