// Temporary files.
#include "base/tempfile.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "platform/platform.h"

// Chooses the temporary directory, makes up unused names in it and opens files under them.
// make_temp_name fills in the XXXXXX tail and only asks whether the name is free, so the create
// functions must still open it exclusively. make_temp_name and fopen_exclusive leave their error
// in os_last_error, while the functions built on them report it as well. The directory choice and
// the name generator's state last for the whole process.
bool make_temp_name(std::string& name_template) {
  // Names differ in lower-case letters and digits only where the file
  // system ignores case.
  static const char mixed[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static const char lower[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const bool fold = host_traits().file_names_fold_case;
  const char* letters = fold ? lower : mixed;
  // The subtraction leaves out the terminating NUL, giving 36 or 62 letters.
  const size_t letter_count = (fold ? sizeof lower : sizeof mixed) - 1;
  size_t length = name_template.size();
  if (length < 6 || name_template.compare(length - 6, 6, "XXXXXX") != 0) {
    os_set_last_error(os_error_invalid);
    return false;
  }

  // Seeded from the clock and the process, so that processes started at the
  // same moment still pick different names; each call moves the state on.
  static uint64_t state = 0;
  state ^= os_unique_seed();
  for (int attempt = 0; attempt < 10000; ++attempt) {
    // splitmix64
    state += 0x9E3779B97F4A7C15ull;
    // Only this copy is scrambled; state itself moves on by the fixed step, so successive attempts
    // start from different values.
    uint64_t bits = state;
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
    bits ^= bits >> 31;
    // Peels off six digits in base 36 or 62, which allows about 2.2 or 56.8 billion names.
    for (size_t i = length - 6; i < length; ++i) {
      name_template[i] = letters[bits % letter_count];
      bits /= letter_count;
    }
    int state_of_name = os_name_is_free(name_template.c_str());
    // Zero means the name is taken and another is tried; a negative answer ends the search as a
    // failure.
    if (state_of_name != 0) return state_of_name > 0;
  }
  os_set_last_error(os_error_exists);
  return false;
}

FILE* fopen_exclusive(const char* path) {
  int fd = os_open_exclusive(path);
  if (fd < 0) return nullptr;
  FILE* f = os_fdopen_update(fd);
  if (!f) {
    // Closing the descriptor may change the error, and create_named_temporary reads it to decide
    // whether to retry.
    int saved = os_last_error();
    os_close(fd);
    os_set_last_error(saved);
  }
  return f;
}

namespace {

// The temporary directory, chosen once.
struct temporary_state {
  std::string directory;
  bool chosen = false;
};
temporary_state temporary;

}  // namespace

const std::string& temporary_directory() {
  std::string& directory = temporary.directory;
  if (temporary.chosen) return directory;
  // Set before the search, so a call made while an error below is being reported returns at once
  // instead of searching again.
  temporary.chosen = true;
  static const char* const candidates[] = {"MAKE_TMPDIR", "TMPDIR", "TMP", "TEMP"};
  bool rejected = false;
  for (const char* name : candidates) {
    const char* value = os_getenv(name);
    // An empty variable counts as unset and is passed over without a message.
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
    // The first usable value wins. If MAKE_TMPDIR names a missing directory and TMPDIR a good one,
    // the first is reported and the second is used, with no notice about the default.
    directory = value;
    return directory;
  }
  directory = "/tmp";
  // Falling back is mentioned only after a value was turned down; with none of the variables set,
  // the default is taken silently.
  if (rejected) report_error(nullptr, "using default temporary directory '%s'", directory.c_str());
  return directory;
}

std::string temporary_path() {
  std::string name = temporary_directory();
  if (name.empty() || (name.back() != '/' && name.back() != '\\')) name += '/';
  name += "ZuXXXXXX";
  // The template is kept apart because make_temp_name overwrites its argument even when it fails,
  // and the message below shows the template.
  std::string path = name;
  if (!make_temp_name(path)) {
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "cannot generate temp path from %s: %s", name.c_str(), reason.c_str());
    return std::string();
  }
  return path;
}

// The file stays on disk under the returned path, so removing it is left to the caller. A null
// result comes with an empty path.
FILE* create_named_temporary(std::string& path) {
  path = temporary_path();
  if (path.empty()) return nullptr;
  // Created exclusively: the directory is shared, and a name that appeared
  // since it was chosen must not be opened.
  FILE* f;
  // Only an interrupted open is repeated, with the same name; any other failure, a name taken
  // meanwhile included, is reported.
  do {
    f = fopen_exclusive(path.c_str());
  } while (!f && os_last_error() == os_error_interrupted);
  if (!f) {
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "fopen: temporary file %s: %s", path.c_str(), reason.c_str());
    path.clear();
  }
  return f;
}

// Prefers a file the system deletes by itself; otherwise it creates a named one and unlinks it at
// once, leaving the descriptor as the way to reach it.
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
  // A failed unlink is reported but not fatal: the descriptor works, though the name stays behind.
  if (os_unlink(path.c_str()) != 0) {
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "cannot unlink temporary file %s: %s", path.c_str(), reason.c_str());
  }
  return fd;
}

void remove_stdin_makefile() {
  if (switches.stdin_makefile_index < 0) return;
  const char* name = switches.makefile_switches[switches.stdin_makefile_index];
  // Forgotten before the unlink, so that a second call, even one made during the report below,
  // does nothing.
  switches.stdin_makefile_index = -1;
  int result;
  do {
    result = os_unlink(name);
  } while (result != 0 && os_last_error() == os_error_interrupted);
  // A file that is already gone is what was wanted, so it is not reported.
  if (result != 0 && os_last_error() != ENOENT)
    report_system_error("unlink (temporary file): ", name);
}
