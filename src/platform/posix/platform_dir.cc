// The platform seam on POSIX systems: directory listings and identity, full
// paths, and the C library's glob and fnmatch.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// A textual join with the working directory, without "." components and
// repeated slashes.  ".." stays: through a symbolic link it need not lead to
// where dropping a component would.
bool os_full_path(const char* path, std::string& full) {
  std::string joined;
  if (path[0] != '/') {
    if (!os_get_cwd(joined)) return false;
    joined += '/';
  }
  joined += path;
  full.clear();
  size_t i = 0;
  while (i < joined.size()) {
    while (i < joined.size() && joined[i] == '/') ++i;
    size_t end = joined.find('/', i);
    if (end == std::string::npos) end = joined.size();
    if (end > i && !(end - i == 1 && joined[i] == '.')) {
      full += '/';
      full.append(joined, i, end - i);
    }
    i = end;
  }
  if (full.empty()) full.push_back('/');
  return true;
}

// Volume file-system names are a Windows notion.
uint32_t os_file_system_type(const char* directory) { return os_fs_other; }

// ---------------------------------------------------------------------------
// Wildcards.

namespace {

// glob's callbacks take no context of their own.
const os_glob_hooks* active_hooks = nullptr;

struct glob_listing {
  void* listing;
  dirent entry;
};

void* glob_open(const char* directory) {
  void* listing = active_hooks->open_dir(directory);
  if (listing == nullptr) return nullptr;
  auto* handle = new glob_listing;
  std::memset(&handle->entry, 0, sizeof handle->entry);
  handle->listing = listing;
  return handle;
}

dirent* glob_read(void* stream) {
  auto* handle = static_cast<glob_listing*>(stream);
  uint8_t type = os_dir_entry_other;
  const char* name = active_hooks->read_dir(handle->listing, &type);
  if (name == nullptr) return nullptr;
  size_t length = std::strlen(name);
  // Names come from this system's directories, which hold no longer ones.
  if (length >= sizeof handle->entry.d_name) length = sizeof handle->entry.d_name - 1;
  std::memcpy(handle->entry.d_name, name, length);
  handle->entry.d_name[length] = '\0';
  handle->entry.d_ino = 1;  // some C libraries skip entries numbered 0
  handle->entry.d_type = type == os_dir_entry_directory ? DT_DIR
                         : type == os_dir_entry_device  ? DT_CHR
                                                        : DT_REG;
  return &handle->entry;
}

void glob_close(void* stream) {
  auto* handle = static_cast<glob_listing*>(stream);
  active_hooks->close_dir(handle->listing);
  delete handle;
}

// glob only asks whether a path exists and whether it is a directory.
int glob_stat(const char* path, struct stat* st) {
  os_file_status status;
  if (!active_hooks->stat(path, status)) {
    if (errno == 0) errno = ENOENT;
    return -1;
  }
  std::memset(st, 0, sizeof *st);
  st->st_mode = status.type == os_file_directory ? (S_IFDIR | 0755)
                : status.type == os_file_regular ? (S_IFREG | 0644)
                                                 : (S_IFCHR | 0644);
  st->st_mtim.tv_sec = static_cast<time_t>(status.mtime_seconds);
  st->st_mtim.tv_nsec = status.mtime_nanoseconds;
  return 0;
}

}  // namespace

os_glob_result os_glob(const char* pattern, const os_glob_hooks& hooks,
                       std::vector<std::string>& matches) {
  glob_t results;
  std::memset(&results, 0, sizeof results);
  results.gl_opendir = glob_open;
  results.gl_readdir = glob_read;
  results.gl_closedir = glob_close;
  results.gl_stat = glob_stat;
  results.gl_lstat = glob_stat;

  const os_glob_hooks* saved = active_hooks;
  active_hooks = &hooks;
  int status = glob(pattern, GLOB_ALTDIRFUNC, nullptr, &results);
  active_hooks = saved;

  os_glob_result result = os_glob_failed;
  if (status == 0) {
    // A pattern ending in '/' names directories only, but for a pattern
    // without wildcards the C library also returns a file, without its
    // slash: "file/" would find "file".
    size_t length = std::strlen(pattern);
    bool directories_only = length > 0 && pattern[length - 1] == '/';
    size_t before = matches.size();
    for (size_t i = 0; i < results.gl_pathc; ++i) {
      const char* match = results.gl_pathv[i];
      size_t match_length = std::strlen(match);
      if (directories_only && (match_length == 0 || match[match_length - 1] != '/')) continue;
      matches.emplace_back(match, match_length);
    }
    result = matches.size() > before ? os_glob_matched : os_glob_no_match;
  } else if (status == GLOB_NOMATCH) {
    result = os_glob_no_match;
  } else if (status == GLOB_NOSPACE) {
    result = os_glob_out_of_memory;
  }
  globfree(&results);
  return result;
}

int os_fnmatch(const char* pattern, const char* name, int flags) {
  int system_flags = 0;
  if (flags & os_fnmatch_noescape) system_flags |= FNM_NOESCAPE;
  if (flags & os_fnmatch_pathname) system_flags |= FNM_PATHNAME;
  if (flags & os_fnmatch_period) system_flags |= FNM_PERIOD;
  return fnmatch(pattern, name, system_flags);
}
