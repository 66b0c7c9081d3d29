// Writes the updater's timing towards the pedal (downloader::Schedule) as a
// file that bash sources and the system tests read: they judge a run's pace
// against the product's own figures instead of keeping a copy of them.
//
//   rova_product_schedule FILE

#include "downloader/Schedule.h"

#include <fstream>
#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: rova_product_schedule FILE\n";
        return 2;
    }

    using downloader::Schedule;
    std::ofstream out (argv[1]);
    out << "# The updater's timing towards the pedal, in milliseconds and counts;\n"
        << "# written by rova_product_schedule from downloader/Schedule.h at build time.\n"
        << "ROVA_SCHEDULE_ERASE_POLL_MS=" << Schedule::erasePollMs << "\n"
        << "ROVA_SCHEDULE_ERASE_POLL_COUNT=" << Schedule::erasePollCount << "\n"
        << "ROVA_SCHEDULE_ERASE_WAIT_MS=" << Schedule::eraseWaitMs << "\n"
        << "ROVA_SCHEDULE_PACKAGE_GAP_MS=" << Schedule::packageGapMs << "\n"
        << "ROVA_SCHEDULE_AUTO_UPDATE_PACKAGE_GAP_MS=" << Schedule::autoUpdatePackageGapMs << "\n"
        << "ROVA_SCHEDULE_RECONNECT_ATTEMPTS=" << Schedule::reconnectAttempts << "\n"
        << "ROVA_SCHEDULE_RECONNECT_WAIT_MS=" << Schedule::reconnectWaitMs << "\n"
        << "ROVA_SCHEDULE_REVISION_ATTEMPTS=" << Schedule::revisionAttempts << "\n"
        << "ROVA_SCHEDULE_REVISION_WAIT_MS=" << Schedule::revisionWaitMs << "\n"
        << "ROVA_SCHEDULE_REPLY_POLLS=" << Schedule::replyPolls << "\n"
        << "ROVA_SCHEDULE_REPLY_POLL_MS=" << Schedule::replyPollMs << "\n"
        << "ROVA_SCHEDULE_IDENTIFY_WAIT_MS=" << Schedule::identifyWaitMs << "\n"
        << "ROVA_SCHEDULE_LATE_IDENTIFY_WAIT_MS=" << Schedule::lateIdentifyWaitMs << "\n"
        << "ROVA_SCHEDULE_PORT_CHECK_INTERVAL_MS=" << Schedule::portCheckIntervalMs << "\n";
    out.close();

    if (! out)
    {
        std::cerr << "rova_product_schedule: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
