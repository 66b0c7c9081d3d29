#include "app/SingleInstance.h"

#if JUCE_WINDOWS
    #ifndef NOMINMAX
        #define NOMINMAX
    #endif
    #ifndef WIN32_LEAN_AND_MEAN
        #define WIN32_LEAN_AND_MEAN
    #endif
    #include <windows.h>
#elif JUCE_LINUX
    #include <algorithm>
    #include <cstddef>
    #include <cstring>
    #include <sys/socket.h>
    #include <sys/un.h>
    #include <unistd.h>
#else
    #include <fcntl.h>
    #include <sys/file.h>
    #include <sys/stat.h>
    #include <unistd.h>
#endif

const char* const SingleInstance::updaterLockName = "Rova38Updater";

const char* const SingleInstance::anotherRunningText = "another Rova38 updater is running";

#if JUCE_WINDOWS

SingleInstance::SingleInstance (const juce::String& name)
{
    // Global\ reaches every session, so a second user's updater sees it too.
    const juce::String fullName ("Global\\" + name);
    HANDLE mutex = CreateMutexW (nullptr, FALSE, fullName.toWideCharPointer());
    const auto error = GetLastError();

    // Another user's mutex may refuse this one access: that is taken too.
    if (mutex == nullptr)
        return;

    if (error == ERROR_ALREADY_EXISTS)
    {
        CloseHandle (mutex);
        return;
    }

    handle = reinterpret_cast<juce::int64> (mutex);
    held = true;
}

SingleInstance::~SingleInstance()
{
    if (held)
        CloseHandle (reinterpret_cast<HANDLE> (handle));
}

#elif JUCE_LINUX

SingleInstance::SingleInstance (const juce::String& name)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return;

    // A leading NUL puts the name in the abstract namespace: no file, no
    // owner, gone with the last process that holds it.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto text = name.toStdString();
    const auto length = std::min (text.size(), sizeof (address.sun_path) - 1);
    std::memcpy (address.sun_path + 1, text.data(), length);
    const auto size = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + 1 + length);

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), size) != 0)
    {
        ::close (fd);
        return;
    }

    handle = fd;
    held = true;
}

SingleInstance::~SingleInstance()
{
    if (held)
        ::close (static_cast<int> (handle));
}

#else

SingleInstance::SingleInstance (const juce::String& name)
{
    const auto path = ("/tmp/" + name + ".lock").toStdString();
    const auto previousMask = ::umask (0);
    int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ::umask (previousMask);

    // Another user's file may be read-only here; flock needs no write access.
    if (fd < 0)
        fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return;
    }

    handle = fd;
    held = true;
}

SingleInstance::~SingleInstance()
{
    if (held)
        ::close (static_cast<int> (handle));
}

#endif
