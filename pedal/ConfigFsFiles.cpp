/*
 * Carries out the gadget's file operations with direct POSIX calls on Linux and with failing stubs
 * elsewhere. Operations that change something return false through fail, which stores the reason
 * for lastError; a later success does not clear it.
 */
#include "pedal/ConfigFsFiles.h"

#if JUCE_LINUX
    #include <cerrno>
    #include <cstring>
    #include <fcntl.h>
    #include <sys/stat.h>
    #include <unistd.h>
#endif

namespace pedal
{
#if JUCE_LINUX
bool ConfigFsFiles::fail()
{
    // Must run straight after the failed call, before another one can change errno.
    error = juce::String (std::strerror (errno));
    return false;
}

bool ConfigFsFiles::exists (const juce::String& path) const
{
    struct stat s;
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    return ::lstat (path.toRawUTF8(), &s) == 0;
}

bool ConfigFsFiles::makeDirectory (const juce::String& path)
{
    // A directory that already exists is a failure too (EEXIST).
    return ::mkdir (path.toRawUTF8(), 0755) == 0 || fail();
}

bool ConfigFsFiles::write (const juce::String& path, const juce::String& text)
{
    // Without O_CREAT a missing attribute is an error, not a new file.
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CLOEXEC);

    if (fd < 0)
        return fail();

    const auto line = (text + "\n").toStdString();
    const auto written = ::write (fd, line.data(), line.size());
    // fail comes before close here, as close could overwrite errno.
    const bool ok = written == static_cast<ssize_t> (line.size()) || fail();
    ::close (fd);
    return ok;
}

// Returns up to 4096 bytes from one read, including a trailing newline if there is one. A failure
// and an empty file both give an empty string, and lastError is not updated.
juce::String ConfigFsFiles::read (const juce::String& path) const
{
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return {};

    char buffer[4096];
    const auto n = ::read (fd, buffer, sizeof (buffer));
    ::close (fd);
    return n > 0 ? juce::String::fromUTF8 (buffer, static_cast<int> (n)) : juce::String();
}

bool ConfigFsFiles::makeLink (const juce::String& target, const juce::String& linkPath)
{
    return ::symlink (target.toRawUTF8(), linkPath.toRawUTF8()) == 0 || fail();
}

bool ConfigFsFiles::remove (const juce::String& path)
{
    struct stat s;

    if (::lstat (path.toRawUTF8(), &s) != 0)
        return fail();

    // lstat makes this choice work: for a link to a directory, stat would report the directory,
    // and rmdir refuses a link.
    return (S_ISLNK (s.st_mode) ? ::unlink (path.toRawUTF8()) : ::rmdir (path.toRawUTF8())) == 0 || fail();
}
#else
bool ConfigFsFiles::fail()
{
    error = "USB gadgets are made on Linux only";
    return false;
}

// The queries report nothing found without setting an error; the changing operations fail with the
// message above.
bool ConfigFsFiles::exists (const juce::String&) const { return false; }
bool ConfigFsFiles::makeDirectory (const juce::String&) { return fail(); }
bool ConfigFsFiles::write (const juce::String&, const juce::String&) { return fail(); }
juce::String ConfigFsFiles::read (const juce::String&) const { return {}; }
bool ConfigFsFiles::makeLink (const juce::String&, const juce::String&) { return fail(); }
bool ConfigFsFiles::remove (const juce::String&) { return fail(); }
#endif
} // namespace pedal
