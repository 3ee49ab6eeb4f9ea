// Output synchronisation on Windows: the output lock is an unnamed mutex
// whose handle is inherited by every sub-make, which finds it again by the
// handle value in --sync-mutex; capture files are deleted when closed.
#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

const int os_error_no_locks = ENOLCK;

namespace {

struct output_seam_state {
  HANDLE lock_handle = nullptr;
  // Counter of the capture-file names; it may wrap back to 1 once.
  unsigned temporary_counter = 0;
  bool temporary_counter_wrapped = false;
};
output_seam_state output_seam;

}  // namespace

// The file lives in the system's temporary directory (or the current one
// when there is none, or when the first cannot be written) under a name
// made of the process id and a counter, and goes when its last handle is
// closed, children's copies included.
int os_open_delete_on_close_temporary(const char* /*directory: the system's own is used*/) {
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  if (n == 0 || n >= sizeof buffer) n = GetCurrentDirectoryA(sizeof buffer, buffer);
  if (n == 0 || n >= sizeof buffer) {
    set_errno_from_win32(GetLastError());
    return -1;
  }
  std::string directory(buffer, n);
  bool in_current_directory = false;
  for (;;) {
    if (directory.size() >= 261 - 34) {
      errno = ENAMETOOLONG;
      return -1;
    }
    if (++output_seam.temporary_counter > 0xFFFF) {
      if (output_seam.temporary_counter_wrapped) {
        errno = EEXIST;
        return -1;
      }
      output_seam.temporary_counter_wrapped = true;
      output_seam.temporary_counter = 1;
    }
    char name[MAX_PATH + 64];
    snprintf(name, sizeof name, "%s%s%s%lu-%x.tmp", directory.c_str(),
             directory.back() == '\\' ? "" : "\\", "zunmake_tmpf",
             static_cast<unsigned long>(GetCurrentProcessId()), output_seam.temporary_counter);
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NORMAL |
                                    FILE_FLAG_DELETE_ON_CLOSE,
                                nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      // Text mode, so that messages written into the file end their lines
      // as the console would; the copy reads it in binary mode.
      int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_TEXT);
      if (fd < 0) {
        int saved = errno;
        CloseHandle(handle);
        errno = saved;
      }
      return fd;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    if (in_current_directory) {
      errno = EACCES;
      return -1;
    }
    // Once more in the current directory, with the same counter value.
    in_current_directory = true;
    --output_seam.temporary_counter;
    n = GetCurrentDirectoryA(sizeof buffer, buffer);
    if (n == 0 || n >= sizeof buffer) {
      errno = EACCES;
      return -1;
    }
    directory.assign(buffer, n);
  }
}

bool os_output_lock_create(const char* directory, std::string& text, std::string& failure) {
  (void)directory;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE handle = CreateMutexA(&inherit, FALSE, nullptr);
  if (!handle) {
    char line[64];
    snprintf(line, sizeof line, "CreateMutex: error %lu", GetLastError());
    failure = line;
    errno = ENOLCK;
    return false;
  }
  output_seam.lock_handle = handle;
  char value[32];
  snprintf(value, sizeof value, "0x%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  text = value;
  return true;
}

// The handle was inherited from the parent under the same value.
os_output_lock_open_result os_output_lock_open(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(text, &end, 16);
  if (errno != 0) return os_output_lock_unparsable;
  if (end == text || *end != '\0') return os_output_lock_malformed;
  output_seam.lock_handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  return os_output_lock_opened;
}

bool os_output_lock_acquire() {
  if (!output_seam.lock_handle) return true;
  DWORD result = WaitForSingleObject(output_seam.lock_handle, INFINITE);
  return result != WAIT_FAILED && result != WAIT_TIMEOUT;
}

void os_output_lock_release() {
  if (output_seam.lock_handle) ReleaseMutex(output_seam.lock_handle);
}

void os_output_lock_close() {
  if (output_seam.lock_handle) CloseHandle(output_seam.lock_handle);
  output_seam.lock_handle = nullptr;
}
