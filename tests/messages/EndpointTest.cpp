#include "messages/Endpoint.h"
#include "messages/Messages.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
// Counts how many of its kind are alive, to see the message system free them.
struct CountedMessage : public message::BaseMessage
{
    explicit CountedMessage (int typeId)
        : BaseMessage (typeId) { ++alive; }
    ~CountedMessage() override { --alive; }
    static inline int alive = 0;
};

struct RecordingEndpoint : public message::Endpoint
{
    void receiveMessage (const message::BaseMessage& m) override
    {
        received.push_back (&m);
        if (next != nullptr)
            next->forward (m);
    }

    std::vector<const message::BaseMessage*> received;
    RecordingEndpoint* next = nullptr;
};

TEST (Endpoint, DeliversInOrderOfPosting)
{
    RecordingEndpoint e;
    std::vector<const message::BaseMessage*> posted;
    for (int i = 0; i < 5; ++i)
    {
        auto* m = new message::UpdateStatus (i);
        posted.push_back (m);
        e.post (m);
    }
    EXPECT_TRUE (e.received.empty()) << "delivery must wait for the loop";
    testsupport::pumpPending();
    EXPECT_EQ (e.received, posted);
}

TEST (Endpoint, MessageForDestroyedEndpointIsDroppedAndFreed)
{
    CountedMessage::alive = 0;
    {
        RecordingEndpoint doomed;
        doomed.post (new CountedMessage (3));
        EXPECT_EQ (CountedMessage::alive, 1);
    }
    testsupport::pumpPending();
    EXPECT_EQ (CountedMessage::alive, 0);
}

TEST (Endpoint, PassedOnMessageIsDeliveredTwiceThenFreed)
{
    CountedMessage::alive = 0;
    RecordingEndpoint first, second;
    first.next = &second;

    auto* m = new CountedMessage (10);
    first.post (m);
    testsupport::pumpPending();
    testsupport::pumpPending();

    ASSERT_EQ (first.received.size(), 1u);
    ASSERT_EQ (second.received.size(), 1u);
    EXPECT_EQ (first.received[0], m);
    EXPECT_EQ (second.received[0], m);
    EXPECT_EQ (CountedMessage::alive, 0);
}

TEST (Endpoint, MessagePostedAfterQuitIsFreedUndelivered)
{
    // Asking the loop to quit is for good, so this runs in a child process.
    // A fresh one: a forked copy of this process would inherit the threads
    // that earlier tests started (JUCE's timer thread), and the leak checker
    // of a sanitized build takes what those threads hold for leaks.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            CountedMessage::alive = 0;
            RecordingEndpoint e;
            juce::MessageManager::getInstance()->stopDispatchLoop();
            e.post (new CountedMessage (3));
            const bool freedAtOnce = CountedMessage::alive == 0;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            std::exit (freedAtOnce && e.received.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode (0),
        "");
}
} // namespace
