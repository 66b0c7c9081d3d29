#include "controller/RunRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Ending = controller::RunRecord::Ending;

// The message thread writes the steps while another thread (the time
// limit's, a lost display's) writes the result: the sink is called under the
// record's own lock (the vector here has none), there is one result, and it
// is the last line.
TEST (RunRecordThreads, OneResultLastWhateverThreadWritesIt)
{
    for (int round = 0; round < 50; ++round)
    {
        std::vector<std::string> lines;
        std::atomic<double> nowMs { 0.0 };
        controller::RunRecord record ([&lines] (const juce::String& line)
                                      { lines.push_back (line.toStdString()); },
                                      [&nowMs]
                                      { return nowMs.load(); });
        std::atomic<bool> go { false };

        std::thread steps ([&]
                           {
                               while (! go) {}
                               for (int i = 0; i <= 1000; ++i)
                               {
                                   record.sending (i / 1000.0);
                                   record.revisionRead ("17");
                               }
                               record.result (Ending::revisionDiffers, "17", "5"); });
        std::thread ending ([&]
                            {
                                while (! go) {}
                                record.result (round % 2 == 0 ? Ending::displayLost : Ending::linkLost); });
        go = true;
        steps.join();
        ending.join();

        ASSERT_FALSE (lines.empty());
        int results = 0;
        for (const auto& line : lines)
            results += line.find ("result: ") != std::string::npos ? 1 : 0;

        EXPECT_EQ (results, 1);
        EXPECT_NE (lines.back().find ("result: "), std::string::npos) << lines.back();
        EXPECT_TRUE (record.hasResult());
    }
}

TEST (RunRecordThreads, TheNewEndingsHaveTheirWords)
{
    EXPECT_EQ (controller::RunRecord::resultText (Ending::displayLost), "failure: display lost");
    EXPECT_EQ (controller::RunRecord::resultText (Ending::anotherUpdater), "failure: another updater is running");
}
} // namespace
