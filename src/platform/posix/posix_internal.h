// Shared by the POSIX seam files: the wake-up pipe that a child's end or an
// interrupt writes to, and the signals that were ignored at start-up.
#pragma once

#include <signal.h>

// The read end of the wake-up pipe (non-blocking), or -1 before the first
// use.  A byte arrives whenever a child ends or a stopping signal comes in.
int wake_fd();
// Empties the wake-up pipe: done before looking at what may have happened,
// so that whatever happens after the look still wakes the next poll.
void drain_wake_fd();
// Whether a stopping signal arrived that the main thread has not taken.
bool interrupt_owed();
// Whether the signal was ignored when the program started; such a signal
// stays ignored in every child.
bool ignored_at_startup(int signal);
