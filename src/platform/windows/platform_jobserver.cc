// The jobserver on Windows: a named counting semaphore, one count per free
// slot, named after the creating process.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

namespace {
HANDLE semaphore = nullptr;

void set_error_from_system() {
  // The messages show the system's own code and text.
  errno = static_cast<int>(GetLastError());
}
}  // namespace

bool os_jobserver_style_ok(const char* style) { return strcmp(style, "sem") == 0; }

bool os_jobserver_create(unsigned slots, const char* directory, std::string& auth) {
  (void)directory;
  char name[64];
  snprintf(name, sizeof name, "zunmake_semaphore_%lu", GetCurrentProcessId());
  semaphore = CreateSemaphoreA(nullptr, static_cast<LONG>(slots), static_cast<LONG>(slots), name);
  if (!semaphore) {
    set_error_from_system();
    return false;
  }
  auth = name;
  return true;
}

// Windows shares slots only through the named semaphore.
bool os_jobserver_create_pipe(unsigned slots, std::string& auth) {
  (void)slots;
  (void)auth;
  errno = ERROR_NOT_SUPPORTED;
  return false;
}

bool os_jobserver_open(const char* auth) {
  semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, auth);
  if (!semaphore) {
    set_error_from_system();
    return false;
  }
  return true;
}

bool os_jobserver_acquire() { return wait_for_token_or_child(semaphore) == 1; }

bool os_jobserver_release() {
  if (ReleaseSemaphore(semaphore, 1, nullptr)) return true;
  set_error_from_system();
  return false;
}

unsigned os_jobserver_collect() {
  unsigned count = 0;
  while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++count;
  return count;
}

void os_jobserver_close() {
  if (semaphore) CloseHandle(semaphore);
  semaphore = nullptr;
}
