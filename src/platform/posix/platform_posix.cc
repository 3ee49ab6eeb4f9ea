// The platform seam on POSIX systems: errors, process identity, environment,
// working directory, terminals and file descriptors.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

const platform_traits& host_traits() { return posix_traits; }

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

unsigned long os_process_id() { return static_cast<unsigned long>(getpid()); }

void os_exit(int status) { _exit(status); }

void os_reserve_stack(size_t bytes) {
  // The main thread's stack grows on demand up to the soft limit, which is
  // read when the stack faults, so raising it now is enough.
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= bytes) return;
  rlim_t wanted = bytes;
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
  limit.rlim_cur = wanted;
  setrlimit(RLIMIT_STACK, &limit);
}

std::string os_local_time_text(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  char buffer[64];  // ctime_r needs 26; a year past 9999 needs more
  if (ctime_r(&t, buffer) == nullptr) return std::string();
  std::string text = buffer;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// ---------------------------------------------------------------------------
// Environment and working directory.

char** os_environment() { return environ; }

const char* os_getenv(const char* name) { return std::getenv(name); }

int os_setenv(const char* name, const char* value) { return setenv(name, value, 1); }

// A backslash is an ordinary file-name character here, so the directory is
// returned as the system spells it.
bool os_get_cwd(std::string& directory) {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      directory.assign(buffer.c_str());
      return true;
    }
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
}

bool os_change_dir(const char* directory) { return chdir(directory) == 0; }

// ---------------------------------------------------------------------------
// Consoles and standard streams.

bool os_descriptor_usable(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

bool os_is_console(int fd) { return isatty(fd) != 0; }

bool os_console_size(int fd, int& rows, int& columns) {
  struct winsize size;
  if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

std::string os_console_name(int fd) {
  const char* name = ttyname(fd);
  return name != nullptr ? name : "true";
}

bool os_same_destination(int fd_a, int fd_b) {
  if (fd_a == fd_b) return os_descriptor_usable(fd_a);
  struct stat a, b;
  if (fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---------------------------------------------------------------------------
// Files and descriptors.

bool os_system_temp_directory(std::string&) { return false; }

bool os_real_path(const char* path, std::string& resolved) {
  char* full = realpath(path, nullptr);
  if (full == nullptr) return false;
  resolved = full;
  free(full);
  return true;
}

int os_open_exclusive(const char* path) {
  int fd;
  do {
    fd = open(path, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FILE* os_fdopen_update(int fd) { return fdopen(fd, "wb+"); }

int os_open_existing(const char* path, bool for_writing) {
  int fd;
  do {
    fd = open(path, (for_writing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int os_open_append(const char* path, bool truncate) {
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool os_fstat_seconds(int fd, int64_t& seconds) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return true;
}

long os_read(int fd, void* buffer, size_t n) {
  ssize_t result;
  do {
    result = read(fd, buffer, n);
  } while (result < 0 && errno == EINTR);
  return static_cast<long>(result);
}

long os_write(int fd, const void* buffer, size_t n) {
  ssize_t result;
  do {
    result = write(fd, buffer, n);
  } while (result < 0 && errno == EINTR);
  return static_cast<long>(result);
}

// Not retried: the descriptor is gone even when close reports EINTR, and a
// second close could hit a descriptor another thread just opened.
int os_close(int fd) { return close(fd); }

int64_t os_seek(int fd, int64_t offset, int whence) {
  int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  off_t result;
  do {
    result = lseek(fd, static_cast<off_t>(offset), how);
  } while (result < 0 && errno == EINTR);
  return static_cast<int64_t>(result);
}

int os_truncate(int fd, int64_t length) {
  int result;
  do {
    result = ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result;
}

// FD_CLOEXEC is the only descriptor flag there is.
void os_set_no_inherit(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Every stream is binary here.
int os_set_binary_mode(int fd, bool binary) { return 1; }

// Like mktemp: the file is not created, the caller opens it exclusively and
// tries again if someone else got there first.
uint64_t os_unique_seed() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
         (static_cast<uint64_t>(getpid()) << 12);
}

int os_name_is_free(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0) return 0;
  return errno == ENOENT ? 1 : -1;
}
