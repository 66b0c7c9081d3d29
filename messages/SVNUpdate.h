#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** A firmware revision number as decimal text, read from the pedal or taken from the image. */
class SVNUpdate : public BaseMessage
{
public:
    enum Source
    {
        fromDevice = 2,
        fromImage = 3
    };

    SVNUpdate (int source, juce::String svnNumber);

    bool isEqual (const BaseMessage& other) const override;

    const juce::String svnNumber;
    const int source;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SVNUpdate)
};
} // namespace message
