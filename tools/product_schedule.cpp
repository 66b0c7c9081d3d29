// Writes the updater's timing towards the pedal (protocol::Schedule), and
// the name its sequencer client shows, as a file that bash sources and the
// system tests read: they judge a run's pace against the product's own
// figures and find its client by its own name instead of keeping a copy.
//
//   rova_product_schedule FILE

#include "protocol/Schedule.h"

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

    using protocol::Schedule;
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
    out << "# The updater's timing towards the pedal, in milliseconds and counts, and\n"
        << "# its sequencer client's name; written by rova_product_schedule from\n"
        << "# protocol/Schedule.h and the build's application name.\n";

    for (const auto& [name, value] : figures)
        out << "ROVA_SCHEDULE_" << name << "=" << value << "\n";

    out << "ROVA_CLIENT_NAME=\"" << ROVA_APPLICATION_NAME << "\"\n";

    out.close();

    if (! out)
    {
        std::cerr << "rova_product_schedule: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
