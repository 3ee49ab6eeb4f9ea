// The platform seam on POSIX systems: directory listings and what tells one
// directory from another.
#include "platform/platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

// ---------------------------------------------------------------------------
// Directories.

struct os_dir_stream {
  DIR* dir;
};

os_dir_stream* os_open_dir(const char* directory) {
  DIR* dir;
  do {
    dir = opendir(directory);
  } while (dir == nullptr && errno == EINTR);
  if (dir == nullptr) return nullptr;
  return new os_dir_stream{dir};
}

namespace {

uint8_t type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return os_dir_entry_directory;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return os_dir_entry_device;
  return os_dir_entry_other;
}

// Links are followed, so that a link to a directory lists as one, as
// globbing through it expects.  A dangling link is just an entry.
uint8_t entry_type(DIR* dir, const dirent* entry) {
  switch (entry->d_type) {
    case DT_DIR:
      return os_dir_entry_directory;
    case DT_CHR:
    case DT_BLK:
      return os_dir_entry_device;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat st;
      int saved = errno;
      bool known = fstatat(dirfd(dir), entry->d_name, &st, 0) == 0;
      errno = saved;
      if (!known) return os_dir_entry_other;
      return type_of_mode(st.st_mode);
    }
    default:
      return os_dir_entry_other;
  }
}

}  // namespace

const char* os_read_dir(os_dir_stream* stream, uint8_t* type) {
  for (;;) {
    errno = 0;
    dirent* entry = readdir(stream->dir);
    if (entry == nullptr) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    *type = entry_type(stream->dir, entry);
    return entry->d_name;
  }
}

void os_close_dir(os_dir_stream* stream) {
  closedir(stream->dir);
  delete stream;
}

bool os_dir_identity(const char* path, os_directory_identity& identity) {
  struct stat st;
  int result;
  do {
    result = stat(path, &st);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  identity.dev = static_cast<uint32_t>(st.st_dev);
  identity.ctime = static_cast<int64_t>(st.st_ctim.tv_sec);
  identity.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  return true;
}
