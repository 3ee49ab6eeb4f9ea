// The platform seam on Windows: errors, process identity, environment,
// working directory, consoles and file descriptors, through Win32 and the C
// run-time library.  Errors are reported as errno values throughout, so a
// failing Win32 call has its error translated.
#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

#include "platform/option_scan.h"

#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

const platform_traits& host_traits() { return windows_traits; }

void set_errno_from_win32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      errno = ENOENT;
      break;
    case ERROR_DIRECTORY:
      errno = ENOTDIR;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      errno = ENOEXEC;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    default:
      errno = EINVAL;
      break;
  }
}

namespace {

HANDLE descriptor_handle(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // -2 is what the run-time library gives for a standard stream that has no
  // handle at all (a program started without a console).
  if (handle == nullptr || handle == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))
    return INVALID_HANDLE_VALUE;
  return handle;
}

// FILETIME counts 100 ns steps since 1601-01-01.
void file_time_to_unix(const FILETIME& time, int64_t& seconds, int32_t& nanoseconds) {
  const int64_t ticks_per_second = 10000000;
  const int64_t epoch_difference = 116444736000000000LL;  // 1601 to 1970 in ticks
  int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                       time.dwLowDateTime) -
                  epoch_difference;
  int64_t whole = ticks / ticks_per_second;
  int64_t rest = ticks % ticks_per_second;
  if (rest < 0) {  // times before 1970 round towards the past
    rest += ticks_per_second;
    --whole;
  }
  seconds = whole;
  nanoseconds = static_cast<int32_t>(rest * 100);
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors.

const int os_error_interrupted = EINTR;
const int os_error_exists = EEXIST;
const int os_error_access = EACCES;
const int os_error_bad_descriptor = EBADF;
const int os_error_range = ERANGE;
const int os_error_invalid = EINVAL;

int os_last_error() { return errno; }
void os_set_last_error(int error) { errno = error; }
std::string os_error_text(int error) { return std::strerror(error); }

// ---------------------------------------------------------------------------
// Process identity, time and exit.

unsigned long os_process_id() { return GetCurrentProcessId(); }

int64_t os_time_seconds() { return static_cast<int64_t>(_time64(nullptr)); }

void os_clock_now(int64_t& seconds, int32_t& nanoseconds, int32_t& resolution) {
  // The precise clock (Windows 8 on) steps in the FILETIME's own 100 ns;
  // the plain one only at each timer interrupt.
  using precise_clock = VOID(WINAPI*)(LPFILETIME);
  static precise_clock precise = reinterpret_cast<precise_clock>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
  FILETIME now;
  if (precise != nullptr) {
    precise(&now);
    resolution = 100;
  } else {
    GetSystemTimeAsFileTime(&now);
    DWORD adjustment = 0, increment = 0;
    BOOL disabled = FALSE;
    if (GetSystemTimeAdjustment(&adjustment, &increment, &disabled) && increment != 0 &&
        increment < 10000000)
      resolution = static_cast<int32_t>(increment) * 100;
    else
      resolution = 1000000000;
  }
  file_time_to_unix(now, seconds, nanoseconds);
}

void os_exit(int status) { _exit(status); }

// The stack size is fixed when the program is linked (16 MB).
void os_reserve_stack(size_t bytes) { (void)bytes; }

// The run-time library's ctime form (day of month with a leading zero),
// built from localtime because _ctime64_s refuses the epoch itself.
std::string os_local_time_text(int64_t seconds) {
  static const char days[] = "SunMonTueWedThuFriSat";
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  __time64_t t = seconds;
  struct tm local;
  if (_localtime64_s(&local, &t) != 0) return std::string();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3s %.3s %02d %02d:%02d:%02d %d",
                days + 3 * local.tm_wday, months + 3 * local.tm_mon, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return buffer;
}

// ---------------------------------------------------------------------------
// Environment and working directory.

char** os_environment() { return _environ; }

// The run-time library's copy of the environment, so that what os_setenv
// stored is seen here and in os_environment.
const char* os_getenv(const char* name) { return std::getenv(name); }

// Note that the run-time library removes a variable set to the empty text.
int os_setenv(const char* name, const char* value) {
  errno_t error = _putenv_s(name, value);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

bool os_get_cwd(std::string& directory) {
  char* text = _getcwd(nullptr, 0);
  if (text == nullptr) return false;
  directory.assign(text);
  std::free(text);
  for (char& c : directory)
    if (c == '\\') c = '/';
  return true;
}

bool os_change_dir(const char* directory) { return _chdir(directory) == 0; }

// ---------------------------------------------------------------------------
// Consoles and standard streams.

bool os_descriptor_usable(int fd) { return descriptor_handle(fd) != INVALID_HANDLE_VALUE; }

bool os_is_console(int fd) {
  HANDLE handle = descriptor_handle(fd);
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool os_console_size(int fd, int& rows, int& columns) {
  HANDLE handle = descriptor_handle(fd);
  DWORD mode;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode) ||
      !GetConsoleScreenBufferInfo(handle, &info))
    return false;
  // Consoles before Windows 10 do not take the sequences.
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
      !SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return false;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  columns = info.srWindow.Right - info.srWindow.Left + 1;
  return rows > 0 && columns > 0;
}

std::string os_console_name(int fd) { return "CONOUT$"; }

bool os_same_destination(int fd_a, int fd_b) {
  HANDLE a = descriptor_handle(fd_a);
  HANDLE b = descriptor_handle(fd_b);
  if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE) return false;
  if (a == b) return true;

  DWORD type_a = GetFileType(a);
  DWORD type_b = GetFileType(b);
  if (type_a == FILE_TYPE_CHAR && type_b == FILE_TYPE_CHAR) {
    DWORD mode_a, mode_b;
    return GetConsoleMode(a, &mode_a) != 0 && GetConsoleMode(b, &mode_b) != 0 &&
           mode_a == mode_b;
  }
  if (type_a == FILE_TYPE_UNKNOWN || type_a != type_b || type_a == FILE_TYPE_CHAR) return false;
  BY_HANDLE_FILE_INFORMATION info_a, info_b;
  if (!GetFileInformationByHandle(a, &info_a) || !GetFileInformationByHandle(b, &info_b))
    return false;
  return info_a.dwVolumeSerialNumber == info_b.dwVolumeSerialNumber &&
         info_a.nFileIndexHigh == info_b.nFileIndexHigh &&
         info_a.nFileIndexLow == info_b.nFileIndexLow &&
         info_a.dwFileAttributes == info_b.dwFileAttributes;
}

// ---------------------------------------------------------------------------
// Files and descriptors.

// One GetFileAttributesEx call answers for ordinary files and directories,
// with the full 100 ns resolution of the file system.  A reparse point (a
// symbolic link or junction) describes the link itself, so the target is
// opened to get its attributes and time, as stat on POSIX follows links.
bool os_stat(const char* path, os_file_status& status) {
  status = os_file_status{os_file_missing, 0, 0};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
    set_errno_from_win32(GetLastError());
    return false;
  }
  DWORD attributes = data.dwFileAttributes;
  FILETIME write_time = data.ftLastWriteTime;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      set_errno_from_win32(GetLastError());
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(handle, &info);
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!ok) {
      set_errno_from_win32(error);
      return false;
    }
    attributes = info.dwFileAttributes;
    write_time = info.ftLastWriteTime;
  }
  status.type = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? os_file_directory
                : (attributes & FILE_ATTRIBUTE_DEVICE)  ? os_file_other
                                                        : os_file_regular;
  file_time_to_unix(write_time, status.mtime_seconds, status.mtime_nanoseconds);
  return true;
}

// A handle already leads to the file a link names, so its information is
// what os_stat gathers for the name.  Only disk files have any; a console,
// pipe or device is simply something other than a file.
bool os_fstat(int fd, os_file_status& status, uint64_t& size) {
  status = os_file_status{os_file_missing, 0, 0};
  size = 0;
  HANDLE handle = descriptor_handle(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    status.type = os_file_other;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    set_errno_from_win32(GetLastError());
    return false;
  }
  DWORD attributes = info.dwFileAttributes;
  status.type = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? os_file_directory
                : (attributes & FILE_ATTRIBUTE_DEVICE)  ? os_file_other
                                                        : os_file_regular;
  file_time_to_unix(info.ftLastWriteTime, status.mtime_seconds, status.mtime_nanoseconds);
  if (status.type == os_file_regular)
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

// The program does not follow symbolic links here: realpath stays textual
// and -L is turned off (see the traits).
bool os_system_temp_directory(std::string& directory) {
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  if (n == 0 || n > MAX_PATH) return false;
  directory.assign(buffer, n);
  return true;
}

bool os_newest_link_time(const char*, int64_t&, int32_t&) { return false; }

bool os_real_path(const char*, std::string&) {
  errno = ENOSYS;
  return false;
}

int os_open_exclusive(const char* path) {
  return _open(path, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
}

FILE* os_fdopen_update(int fd) { return _fdopen(fd, "wb+"); }

int os_open_existing(const char* path, bool for_writing) {
  return _open(path, (for_writing ? _O_RDWR : _O_RDONLY) | _O_BINARY | _O_NOINHERIT);
}

int os_open_append(const char* path, bool truncate) {
  // A handle with append access and no write access: the system puts every
  // write at the end, whoever else appends.
  HANDLE handle = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_win32(GetLastError());
    return -1;
  }
  if (truncate) {
    // Emptying needs write access, which the appending handle lacks.
    HANDLE whole = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (whole != INVALID_HANDLE_VALUE) CloseHandle(whole);
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

bool os_fstat_seconds(int fd, int64_t& seconds) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0) return false;
  seconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

int os_unlink(const char* path) { return _unlink(path); }

// The run-time library counts in unsigned int; a larger request is simply
// served in part, as a short read or write may be anyway.
long os_read(int fd, void* buffer, size_t n) {
  if (n > INT_MAX) n = INT_MAX;
  return _read(fd, buffer, static_cast<unsigned int>(n));
}

long os_write(int fd, const void* buffer, size_t n) {
  if (n > INT_MAX) n = INT_MAX;
  return _write(fd, buffer, static_cast<unsigned int>(n));
}

int os_close(int fd) { return _close(fd); }

int64_t os_seek(int fd, int64_t offset, int whence) {
  int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  return _lseeki64(fd, offset, how);
}

int os_truncate(int fd, int64_t length) {
  errno_t error = _chsize_s(fd, length);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

void os_set_no_inherit(int fd) {
  HANDLE handle = descriptor_handle(fd);
  if (handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
}

// Returns 1 when the stream was binary before, 0 when it was text, -1 when
// the descriptor is not open.
int os_set_binary_mode(int fd, bool binary) {
  int previous = _setmode(fd, binary ? _O_BINARY : _O_TEXT);
  if (previous == -1) return -1;
  return (previous & _O_BINARY) != 0 ? 1 : 0;
}

uint64_t os_unique_seed() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<uint64_t>(counter.QuadPart) ^
         (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
}

int os_name_is_free(const char* path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 1;
  set_errno_from_win32(error);
  return -1;
}

// ---------------------------------------------------------------------------
// Long-option scanning: the C run-time library has no getopt_long.

int os_getopt_long(int argc, char* const* argv, const char* short_options,
                   const os_long_option* long_options, int* long_index,
                   os_option_state& state) {
  return scan_getopt_long(argc, argv, short_options, long_options, long_index, state);
}

// ---------------------------------------------------------------------------
// Touching files.

const char* os_touch(const char* path) {
  int fd = _open(path, _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return "open";
  struct _stat64 st;
  const char* failed = nullptr;
  char byte = 'x';
  if (_fstat64(fd, &st) != 0)
    failed = "fstat";
  else if (_read(fd, &byte, 1) < 0)
    failed = "read";
  else if (_lseeki64(fd, 0, SEEK_SET) < 0)
    failed = "lseek";
  else if (_write(fd, &byte, 1) < 0)
    failed = "write";
  if (failed) {
    int error = errno;
    _close(fd);
    errno = error;
    return failed;
  }
  _close(fd);
  // The byte written into an empty file goes again.
  if (st.st_size == 0) {
    fd = _open(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return "open";
    _close(fd);
  }
  return nullptr;
}
