// The platform seam on POSIX systems: the clock and the status of files
// (their times, touching and removing them), on which every decision of
// the update engine rests.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

// ---------------------------------------------------------------------------
// The clock.

int64_t os_time_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// If clock_gettime fails, the time comes from os_time_seconds in whole seconds, so the resolution,
// given in nanoseconds, is a full second.
void os_clock_now(int64_t& seconds, int32_t& nanoseconds, int32_t& resolution) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    seconds = os_time_seconds();
    nanoseconds = 0;
    resolution = 1000000000;
    return;
  }
  seconds = static_cast<int64_t>(now.tv_sec);
  nanoseconds = static_cast<int32_t>(now.tv_nsec);
  struct timespec step;
  // A failed query, a step of a second or more and a step of zero all count as one full second; a
  // step of 4000000 ns is passed on as it is.
  if (clock_getres(CLOCK_REALTIME, &step) != 0 || step.tv_sec != 0 || step.tv_nsec <= 0)
    resolution = 1000000000;
  else
    resolution = static_cast<int32_t>(step.tv_nsec);
}

// ---------------------------------------------------------------------------
// File status.

namespace {

os_file_status status_of(const struct stat& st) {
  os_file_status status;
  status.type = S_ISREG(st.st_mode)   ? os_file_regular
                : S_ISDIR(st.st_mode) ? os_file_directory
                                      : os_file_other;
  status.mtime_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  status.mtime_nanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return status;
}

}  // namespace

// Follows symbolic links. Whatever makes stat fail, not just an absent file, gives os_file_missing
// with zero times, and errno keeps the reason.
bool os_stat(const char* path, os_file_status& status) {
  struct stat st;
  int result;
  do {
    result = stat(path, &st);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    status = os_file_status{os_file_missing, 0, 0};
    return false;
  }
  status = status_of(st);
  return true;
}

bool os_fstat(int fd, os_file_status& status, uint64_t& size) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    status = os_file_status{os_file_missing, 0, 0};
    size = 0;
    return false;
  }
  status = status_of(st);
  size = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

// Walks the chain of links from path and gives the newest time of the links themselves, not of the
// file at the end. Returns false with both outputs untouched when path is no link.
bool os_newest_link_time(const char* path, int64_t& seconds, int32_t& nanoseconds) {
  std::string current = path;
  bool any = false;
  // A loop of links ends the walk; stat has already failed for it anyway.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    int64_t s = static_cast<int64_t>(st.st_mtim.tv_sec);
    int32_t ns = static_cast<int32_t>(st.st_mtim.tv_nsec);
    // The first link sets the outputs whatever they held. After that nanoseconds only break a tie:
    // (10, 5) replaces (10, 3) but not (11, 0).
    if (!any || s > seconds || (s == seconds && ns > nanoseconds)) {
      seconds = s;
      nanoseconds = ns;
    }
    any = true;
    // A link may report size 0, as those in /proc do, so readlink then gets 256 bytes. It adds no
    // terminating null, hence the resize to n.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0) break;
    target.resize(static_cast<size_t>(n));
    // A relative target is relative to the link's own directory.
    size_t slash = current.rfind('/');
    // From "a/b/link" with target "../c" the walk goes on at "a/b/../c".
    if (!target.empty() && target[0] != '/' && slash != std::string::npos)
      target = current.substr(0, slash + 1) + target;
    current = target;
  }
  return any;
}

int os_unlink(const char* path) { return unlink(path); }

// ---------------------------------------------------------------------------
// Touching files.

namespace {

int open_for_touch(const char* path, int extra_flags) {
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | extra_flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// Writes the first byte back over itself, so the modification time moves while the contents stay;
// a missing file is created. Returns null on success, else the name of the failed call, with errno
// set.
const char* os_touch(const char* path) {
  int fd = open_for_touch(path, 0);
  if (fd < 0) return "open";
  struct stat st;
  int result;
  do {
    result = fstat(fd, &st);
  } while (result != 0 && errno == EINTR);
  const char* failed = nullptr;
  char byte = 'x';
  if (result != 0)
    failed = "fstat";
  else if (os_read(fd, &byte, 1) < 0)
    failed = "read";
  else if (os_seek(fd, 0, 0) < 0)
    failed = "lseek";
  else if (os_write(fd, &byte, 1) < 0)
    failed = "write";
  if (failed) {
    // close may overwrite errno, which belongs to the call named in failed.
    int error = errno;
    close(fd);
    errno = error;
    return failed;
  }
  close(fd);
  // The byte written into an empty file goes again.
  if (st.st_size == 0) {
    // The size was taken before the write, so 0 means that 'x' went in as the only byte; O_TRUNC
    // cuts it off.
    fd = open_for_touch(path, O_TRUNC);
    if (fd < 0) return "open";
    close(fd);
  }
  return nullptr;
}
