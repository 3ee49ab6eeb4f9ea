// The platform seam on POSIX systems: full paths, and the C library's glob
// and fnmatch.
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
