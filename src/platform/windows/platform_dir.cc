// The platform seam on Windows: directory listings through FindFirstFileA,
// directory identity, full paths, volume file-system names, and the
// program's own glob and fnmatch.  Errors are reported as errno values.
#include "platform/platform.h"
#include "platform/windows/windows_internal.h"

#include "platform/glob_match.h"

#include <windows.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// ---------------------------------------------------------------------------
// Directories.

struct os_dir_stream {
  HANDLE find;
  WIN32_FIND_DATAA data;
  bool pending;   // data holds the entry FindFirstFileA found, not yet handed out
  bool finished;
};

os_dir_stream* os_open_dir(const char* directory) {
  std::string pattern = directory;
  if (pattern.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // "C:" lists the drive's current directory, so nothing goes between it
  // and the wildcard.
  char last = pattern.back();
  if (!is_separator(last) && last != ':') pattern += '\\';
  pattern += '*';

  auto* stream = new os_dir_stream{};
  stream->find = FindFirstFileA(pattern.c_str(), &stream->data);
  if (stream->find != INVALID_HANDLE_VALUE) {
    stream->pending = true;
    return stream;
  }
  DWORD error = GetLastError();
  // A drive's root has no "." entries, so it can be empty; anything else
  // that finds nothing is no directory.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
    DWORD attributes = GetFileAttributesA(directory);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      stream->finished = true;
      return stream;
    }
  }
  delete stream;
  set_errno_from_win32(error);
  return nullptr;
}

const char* os_read_dir(os_dir_stream* stream, uint8_t* type) {
  if (stream->finished) {
    errno = 0;
    return nullptr;
  }
  if (!stream->pending) {
    if (!FindNextFileA(stream->find, &stream->data)) {
      DWORD error = GetLastError();
      stream->finished = true;
      if (error == ERROR_NO_MORE_FILES) {
        errno = 0;
      } else {
        set_errno_from_win32(error);
      }
      return nullptr;
    }
  }
  stream->pending = false;
  DWORD attributes = stream->data.dwFileAttributes;
  *type = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? os_dir_entry_directory
          : (attributes & FILE_ATTRIBUTE_DEVICE)  ? os_dir_entry_device
                                                  : os_dir_entry_other;
  return stream->data.cFileName;
}

void os_close_dir(os_dir_stream* stream) {
  if (stream->find != INVALID_HANDLE_VALUE) FindClose(stream->find);
  delete stream;
}

// The run-time library's stat: st_dev is the drive, st_ctime the creation
// time.
bool os_dir_identity(const char* path, os_directory_identity& identity) {
  struct _stat64 st;
  if (_stat64(path, &st) != 0) return false;
  identity.dev = static_cast<uint32_t>(st.st_dev);
  identity.ctime = static_cast<int64_t>(st.st_ctime);
  identity.mtime = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool os_full_path(const char* path, std::string& full) {
  DWORD needed = GetFullPathNameA(path, 0, nullptr, nullptr);
  for (;;) {
    if (needed == 0) {
      set_errno_from_win32(GetLastError());
      return false;
    }
    full.assign(needed, '\0');
    DWORD written = GetFullPathNameA(path, needed, full.data(), nullptr);
    if (written < needed) {
      full.resize(written);
      break;
    }
    needed = written;  // the working directory grew in between
  }
  for (char& c : full)
    if (c == '\\') c = '/';
  return true;
}

// Asked of the volume whose root is the path's first three characters
// ("C:/"); other paths, such as network names, get "other".  The question
// goes through a handle on the root: GetVolumeInformationA also reads the
// volume's label, which Wine cannot do for its Unix root drive without
// complaining on standard error, and only the file-system name is wanted.
uint32_t os_file_system_type(const char* directory) {
  if (std::strlen(directory) < 3) return os_fs_other;
  char root[4] = {directory[0], directory[1], directory[2], '\0'};
  for (char& c : root)
    if (c == '/') c = '\\';
  HANDLE handle = CreateFileA(root, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return os_fs_other;
  wchar_t name[MAX_PATH + 1] = {};
  BOOL known = GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name,
                                             MAX_PATH + 1);
  CloseHandle(handle);
  if (!known) return os_fs_other;
  if (std::wcscmp(name, L"FAT") == 0) return os_fs_fat;
  if (std::wcscmp(name, L"NTFS") == 0) return os_fs_ntfs;
  return os_fs_other;
}

// ---------------------------------------------------------------------------
// Wildcards.

os_glob_result os_glob(const char* pattern, const os_glob_hooks& hooks,
                       std::vector<std::string>& matches) {
  return glob_pattern(pattern, hooks, matches);
}

int os_fnmatch(const char* pattern, const char* name, int flags) {
  return fnmatch_pattern(pattern, name, flags);
}
