// The jobserver on POSIX: a named FIFO holding one byte per free slot.
// Other build tools that speak this protocol take and give bytes on the
// same FIFO, so they share the slots.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_jobserver.h"

namespace {

struct jobserver_seam_state {
  int token_fd = -1;           // our own open of the FIFO, non-blocking
  std::string fifo_path;       // set in the creating process only
  std::string fifo_directory;  // the private directory holding it
  // The descriptors named by an "R,W" auth text (created here or inherited):
  // kept close-on-exec and opened up only for recursive children, so that a
  // plain recipe never holds the slots' pipe.
  int passed_fds[2] = {-1, -1};
};
jobserver_seam_state seam;

int open_nonblocking(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool os_jobserver_style_ok(const char* style) {
  return strcmp(style, "fifo") == 0 || strcmp(style, "pipe") == 0;
}

bool os_jobserver_create_pipe(unsigned slots, std::string& auth) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  // Our own reads must not block, but the descriptors children inherit keep
  // the blocking mode their clients expect: read through a second open of
  // the same pipe.
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", ends[0]);
  int fd = open_nonblocking(path);
  std::string bytes(slots, '+');
  size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = errno;
      close(fd);
      fd = -1;
      errno = saved;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (fd < 0) {
    int saved = errno;
    close(ends[0]);
    close(ends[1]);
    errno = saved;
    return false;
  }
  seam.token_fd = fd;
  seam.passed_fds[0] = ends[0];
  seam.passed_fds[1] = ends[1];
  auth = std::to_string(ends[0]) + "," + std::to_string(ends[1]);
  return true;
}

void posix_jobserver_inherit(bool on) {
  for (int fd : seam.passed_fds) {
    if (fd < 0) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags != -1) fcntl(fd, F_SETFD, on ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
  }
}

bool os_jobserver_create(unsigned slots, const char* dir, std::string& auth) {
  // The FIFO lives in a directory of our own (mode 0700, a name no one can
  // guess or take first), never under a fixed name in the shared directory.
  std::string directory = std::string(dir) + "/zunmake-jobserver-XXXXXX";
  if (!mkdtemp(directory.data())) return false;
  std::string path = directory + "/fifo";
  auto give_up = [&] {
    int saved = errno;
    unlink(path.c_str());
    rmdir(directory.c_str());
    errno = saved;
    return false;
  };
  if (mkfifo(path.c_str(), 0600) != 0) return give_up();
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return give_up();
  // One byte per free slot; a FIFO holds far more than any slot count.
  std::string bytes(slots, '+');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return give_up();
    }
    done += static_cast<size_t>(n);
  }
  seam.token_fd = fd;
  seam.fifo_path = path;
  seam.fifo_directory = directory;
  auth = std::string("fifo:") + path;
  return true;
}

bool os_jobserver_open(const char* auth) {
  int fd = -1;
  if (strncmp(auth, "fifo:", 5) == 0) {
    fd = open_nonblocking(auth + 5);
  } else {
    // The descriptor-pair form R,W of older parents: reopen the read end
    // through /proc so that our non-blocking mode is ours alone.
    char* end = nullptr;
    long r = strtol(auth, &end, 10);
    if (end == auth || *end != ',') {
      errno = EINVAL;
      return false;
    }
    long w = strtol(end + 1, &end, 10);
    // Both must be open, and the read end a pipe: a number that names some
    // other descriptor of ours is a pair the parent did not pass to us.
    struct stat status;
    if (*end || fcntl(static_cast<int>(r), F_GETFD) < 0 || fcntl(static_cast<int>(w), F_GETFD) < 0 ||
        fstat(static_cast<int>(r), &status) != 0 || !S_ISFIFO(status.st_mode)) {
      errno = EBADF;
      return false;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%ld", r);
    fd = open_nonblocking(path);
    if (fd >= 0) {
      // Pass the pair on to our own recursive children only.
      seam.passed_fds[0] = static_cast<int>(r);
      seam.passed_fds[1] = static_cast<int>(w);
      posix_jobserver_inherit(false);
    }
  }
  if (fd < 0) return false;
  // Only a FIFO (or pipe) is a jobserver: a regular file or a device named
  // by a stale or forged auth text would be taken for one (/dev/null makes
  // the wait for a slot spin).
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  seam.token_fd = fd;
  return true;
}

bool os_jobserver_acquire() {
  // Wakes for a token, for one of our children ending, or for a stopping
  // signal (the caller reaps, and runs the interrupt routine, before it
  // asks again).
  int wake = wake_fd();
  for (;;) {
    if (interrupt_owed()) {
      errno = EINTR;
      return false;
    }
    char c;
    ssize_t n = read(seam.token_fd, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    struct pollfd fds[2] = {{seam.token_fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = poll(fds, wake >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return false;
    if (wake >= 0 && (fds[1].revents & POLLIN)) {
      // Possibly a child the caller reaped already; asking again is harmless.
      drain_wake_fd();
      return false;
    }
  }
}

bool os_jobserver_release() {
  for (;;) {
    ssize_t n = write(seam.token_fd, "+", 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

unsigned os_jobserver_collect() {
  unsigned count = 0;
  char buffer[256];
  for (;;) {
    ssize_t n = read(seam.token_fd, buffer, sizeof buffer);
    if (n > 0) {
      count += static_cast<unsigned>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return count;
  }
}

void os_jobserver_close() {
  if (seam.token_fd >= 0) close(seam.token_fd);
  seam.token_fd = -1;
  if (!seam.fifo_path.empty()) unlink(seam.fifo_path.c_str());
  if (!seam.fifo_directory.empty()) rmdir(seam.fifo_directory.c_str());
  seam.fifo_path.clear();
  seam.fifo_directory.clear();
  for (int& fd : seam.passed_fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}
