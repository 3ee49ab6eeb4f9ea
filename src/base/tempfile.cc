// Temporary files.
#include "base/tempfile.h"

#include <string>

#include "base/messages.h"
#include "platform/platform.h"

const std::string& temporary_directory() {
  static std::string directory;
  static bool chosen = false;
  if (chosen) return directory;
  chosen = true;
  static const char* const candidates[] = {"MAKE_TMPDIR", "TMPDIR", "TMP", "TEMP"};
  bool rejected = false;
  for (const char* name : candidates) {
    const char* value = os_getenv(name);
    if (!value || !*value) continue;
    os_file_status status;
    if (!os_stat(value, status)) {
      std::string reason = os_error_text(os_last_error());
      report_error(nullptr, "%s value %s: %s", name, value, reason.c_str());
      rejected = true;
      continue;
    }
    if (status.type != os_file_directory) {
      report_error(nullptr, "%s value %s: not a directory", name, value);
      rejected = true;
      continue;
    }
    directory = value;
    return directory;
  }
  directory = "/tmp";
  if (rejected) report_error(nullptr, "using default temporary directory '%s'", directory.c_str());
  return directory;
}

std::string temporary_path() {
  std::string name = temporary_directory();
  if (name.empty() || (name.back() != '/' && name.back() != '\\')) name += '/';
  name += "ZuXXXXXX";
  std::string path = name;
  if (!os_make_temp_name(path)) {
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "cannot generate temp path from %s: %s", name.c_str(), reason.c_str());
    return std::string();
  }
  return path;
}

FILE* create_named_temporary(std::string& path) {
  path = temporary_path();
  if (path.empty()) return nullptr;
  // Created exclusively: the directory is shared, and a name that appeared
  // since it was chosen must not be opened.
  FILE* f;
  do {
    f = os_fopen_exclusive(path.c_str());
  } while (!f && os_last_error() == os_error_interrupted);
  if (!f) {
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "fopen: temporary file %s: %s", path.c_str(), reason.c_str());
    path.clear();
  }
  return f;
}

int create_anonymous_temporary() {
  int fd = os_open_delete_on_close_temporary(temporary_directory().c_str());
  if (fd >= 0) return fd;
  std::string path = temporary_path();
  if (path.empty()) return -1;
  fd = os_open_exclusive(path.c_str());
  if (fd < 0) {
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "cannot create temporary file %s: %s", path.c_str(), reason.c_str());
    return -1;
  }
  if (os_unlink(path.c_str()) != 0) {
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "cannot unlink temporary file %s: %s", path.c_str(), reason.c_str());
  }
  return fd;
}
