// Shared by the Windows seam files: error translation, and the wait for a
// jobserver token that also ends when a child process ends.
#pragma once

#include <windows.h>

// Sets errno to the POSIX error number closest to a system error code.
void set_errno_from_win32(DWORD error);

// Waits until `semaphore` gives a count (taken: returns 1), one of the
// children in the process table ends (returns 0, the child is left for
// os_wait_any), or the wait fails (returns -1, errno set).
int wait_for_token_or_child(HANDLE semaphore);
