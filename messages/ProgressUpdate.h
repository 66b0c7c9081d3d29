#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** The finished fraction of the whole update, normally 0.0 to 1.0. */
class ProgressUpdate : public BaseMessage
{
public:
    explicit ProgressUpdate (double progress);

    bool isEqual (const BaseMessage& other) const override;

    const double progress;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressUpdate)
};
} // namespace message
