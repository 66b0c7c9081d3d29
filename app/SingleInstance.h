#pragma once

#include <juce_core/juce_core.h>

/**
    The machine-wide lock that keeps a second updater off the pedal: two
    updaters talking to one boot loader would interleave their packages.

    It holds across users and a crash cannot leave it taken, because the
    system lets go of it with the process: on Linux an abstract-namespace
    socket (no file anywhere), on Windows a named mutex in the Global\
    namespace, on macOS and the BSDs an flock on a file in /tmp (the lock,
    not the file, is what counts, and the kernel drops it with the process).

    Threads: the message thread, from start-up to the end.
*/
class SingleInstance
{
public:
    /** Tries to take the lock called name. */
    explicit SingleInstance (const juce::String& name);

    /** Lets go of the lock, if it was taken. */
    ~SingleInstance();

    /** Whether this process holds the lock; false when another has it. */
    bool isHeld() const noexcept { return held; }

    /** The lock's name for the updater. */
    static const char* const updaterLockName;

    /** The one stderr line of a second start. */
    static const char* const anotherRunningText;

private:
    bool held = false;
    juce::int64 handle = -1; // the socket, the mutex or the file, by platform

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SingleInstance)
};
