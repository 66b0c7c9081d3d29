#pragma once

#include "messages/BaseMessage.h"

namespace message
{
/** Asks for a revision number: the model answers with the image's, the downloader reads the pedal's again. */
class SVNNumberRequest : public BaseMessage
{
public:
    SVNNumberRequest();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SVNNumberRequest)
};
} // namespace message
