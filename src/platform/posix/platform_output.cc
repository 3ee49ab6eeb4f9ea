// The output lock on POSIX: an advisory lock (flock) on a file that the
// top-level run creates exclusively in the temporary directory.  The file's
// path is the lock's text; every sub-make opens that path for itself, so
// each process holds its own open file description and the locks of two
// processes exclude each other.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const int os_error_no_locks = ENOLCK;

namespace {

struct output_lock_state {
  int lock_fd = -1;
  std::string created_path;  // set in the process that created the file only
};
output_lock_state lock;

void forget_lock() {
  if (lock.lock_fd >= 0) close(lock.lock_fd);
  lock.lock_fd = -1;
  if (!lock.created_path.empty()) {
    int result;
    do {
      result = unlink(lock.created_path.c_str());
    } while (result != 0 && errno == EINTR);
    lock.created_path.clear();
  }
}

}  // namespace

// One call instead of naming, creating and removing a file: every job's
// capture files are made this way.  File systems that cannot do it leave
// the caller to the named way.
int os_open_delete_on_close_temporary(const char* directory) {
#ifdef O_TMPFILE
  int fd;
  do {
    fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
#else
  (void)directory;
  errno = ENOSYS;
  return -1;
#endif
}

bool os_output_lock_create(const char* directory, std::string& text, std::string& failure) {
  forget_lock();
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += "zunmake_lock_XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int fd;
  do {
    fd = mkostemp(name.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    failure.clear();
    return false;
  }
  lock.lock_fd = fd;
  lock.created_path = name.data();
  text = lock.created_path;
  return true;
}

os_output_lock_open_result os_output_lock_open(const char* text) {
  // Only an absolute path names the same file in every directory a
  // sub-make may run in.
  if (text[0] != '/') return os_output_lock_malformed;
  // A text longer than any path is no path at all, as a number too large
  // for a handle is no handle.
  if (strlen(text) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return os_output_lock_unparsable;
  }
  // From here on the text is a well-formed name: a file that is gone (the
  // run that made it has ended) or is no plain file only means there is no
  // lock to share, and the caller goes on without one.
  forget_lock();
  // Read access is enough for flock; a FIFO or a terminal placed under the
  // name must not block the open nor become a controlling terminal.
  int fd;
  do {
    fd = open(text, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_output_lock_unusable;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return os_output_lock_unusable;
  }
  lock.lock_fd = fd;
  return os_output_lock_opened;
}

bool os_output_lock_acquire() {
  if (lock.lock_fd < 0) return true;
  int result;
  do {
    result = flock(lock.lock_fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void os_output_lock_release() {
  if (lock.lock_fd >= 0) flock(lock.lock_fd, LOCK_UN);
}

void os_output_lock_close() { forget_lock(); }
