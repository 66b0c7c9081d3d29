// Writes the updater's timing towards the pedal (downloader::Schedule) as a
// file that bash sources and the system tests read: they judge a run's pace
// against the product's own figures instead of keeping a copy of them.
//
//   rova_product_schedule FILE

#include "downloader/Schedule.h"

#include <fstream>
#include <iostream>
#include <utility>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: rova_product_schedule FILE\n";
        return 2;
    }

    using downloader::Schedule;
    const std::pair<const char*, int> figures[] = {
        { "ERASE_POLL_MS", Schedule::erasePollMs },
        { "ERASE_POLL_COUNT", Schedule::erasePollCount },
        { "ERASE_WAIT_MS", Schedule::eraseWaitMs },
        { "PACKAGE_GAP_MS", Schedule::packageGapMs },
        { "AUTO_UPDATE_PACKAGE_GAP_MS", Schedule::autoUpdatePackageGapMs },
        { "RECONNECT_ATTEMPTS", Schedule::reconnectAttempts },
        { "RECONNECT_WAIT_MS", Schedule::reconnectWaitMs },
        { "REVISION_ATTEMPTS", Schedule::revisionAttempts },
        { "REVISION_WAIT_MS", Schedule::revisionWaitMs },
        { "REPLY_POLLS", Schedule::replyPolls },
        { "REPLY_POLL_MS", Schedule::replyPollMs },
        { "IDENTIFY_WAIT_MS", Schedule::identifyWaitMs },
        { "LATE_IDENTIFY_WAIT_MS", Schedule::lateIdentifyWaitMs },
        { "PORT_CHECK_INTERVAL_MS", Schedule::portCheckIntervalMs },
    };

    std::ofstream out (argv[1]);
    out << "# The updater's timing towards the pedal, in milliseconds and counts;\n"
        << "# written by rova_product_schedule from downloader/Schedule.h at build time.\n";

    for (const auto& [name, value] : figures)
        out << "ROVA_SCHEDULE_" << name << "=" << value << "\n";

    out.close();

    if (! out)
    {
        std::cerr << "rova_product_schedule: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
