// Runs a program as its parent and writes what the program itself used, for
// the system tests and the bench:
//
//   rova_run_measured --out FILE PROGRAM [ARGUMENT...]
//
// FILE gets one JSON object: {"userS": 1.25, "systemS": 0.5, "maxRssKiB":
// 40960}, from wait4 on the program's end. The peak resident size of a
// process counts the memory it had between its fork and its exec, which is
// its parent's: a program started by the Python test runner shows at least
// the runner's size. Started from this small, statically linked parent, it
// shows its own.
//
// The exit code is the program's, or 128 + the signal that ended it, as a
// shell reports it. SIGTERM, SIGINT and SIGHUP are handed on to the program,
// so that it can be ended through this parent; the program's process id is
// what a caller signals to reach it directly.
//
// The program runs without transparent huge pages. With them, the kernel's
// khugepaged folds a 2 MiB range into one page whenever its scan comes by,
// and the resident size jumps by up to 2 MiB the program never touched: a
// figure of the scan's timing, not of the program's memory.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
volatile sig_atomic_t child = 0;

void handOn (int signalNumber)
{
    if (child > 0)
        kill (child, signalNumber);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 4 || std::strcmp (argv[1], "--out") != 0)
    {
        std::fputs ("usage: rova_run_measured --out FILE PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }

    struct sigaction action = {};
    action.sa_handler = handOn;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int handedOn : { SIGTERM, SIGINT, SIGHUP })
        sigaction (handedOn, &action, nullptr);

    const pid_t pid = fork();
    if (pid < 0)
    {
        std::perror ("rova_run_measured: fork");
        return 126;
    }
    if (pid == 0)
    {
        // Kept across the exec. A kernel without the setting has no huge
        // pages to fold either.
        prctl (PR_SET_THP_DISABLE, 1, 0, 0, 0);
        execvp (argv[3], argv + 3);
        std::fprintf (stderr, "rova_run_measured: cannot run %s: %s\n", argv[3], std::strerror (errno));
        _exit (127);
    }
    child = pid;

    int status = 0;
    struct rusage usage = {};
    while (wait4 (pid, &status, 0, &usage) < 0)
    {
        if (errno != EINTR)
        {
            std::perror ("rova_run_measured: wait4");
            return 126;
        }
    }

    if (FILE* out = std::fopen (argv[2], "w"))
    {
        std::fprintf (out,
                      "{\"userS\": %.6f, \"systemS\": %.6f, \"maxRssKiB\": %ld}\n",
                      static_cast<double> (usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6,
                      static_cast<double> (usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6,
                      usage.ru_maxrss);
        std::fclose (out);
    }
    else
    {
        std::fprintf (stderr, "rova_run_measured: cannot write %s\n", argv[2]);
    }

    if (WIFSIGNALED (status))
        return 128 + WTERMSIG (status);
    return WEXITSTATUS (status);
}
