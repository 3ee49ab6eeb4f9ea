// A file the processes of a recursive build write together.  See
// shared_file.h.
#include "job/shared_file.h"

#include <cstdlib>

#include "base/messages.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/util.h"
#include "platform/platform.h"

bool open_shared_file(shared_file& file, const char* own_name, const char*& handed_down,
                      const char* startup_directory, bool& fresh) {
  const char* name = own_name ? own_name : handed_down;
  fresh = false;
  if (!name || !*name) return false;
  file.owner = own_name != nullptr;
  file.path = name;
  if (file.owner) {
    std::string absolute;
    if (startup_directory && absolute_name(absolute, name, startup_directory, host_traits()))
      file.path = absolute;
    // Sub-makes add to this file, wherever they run.  The scanner owns
    // switch texts (it frees one it replaces).
    free(const_cast<char*>(handed_down));
    handed_down = checked_strdup(file.path.c_str());
  }
  // A restarted run carries on with the file its first run began.
  fresh = file.owner && run.restart_count == 0;
  file.fd = os_open_append(file.path.c_str(), fresh);
  return file.fd >= 0;
}

void append_to_shared_file(shared_file& file, const std::string& text, const char* what) {
  if (file.fd < 0) return;
  if (os_write(file.fd, text.data(), text.size()) == static_cast<long>(text.size())) return;
  if (!file.write_failed) {
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "warning: cannot write %s '%s': %s", what, file.path.c_str(), reason.c_str());
    file.write_failed = true;
  }
}

void close_shared_file(shared_file& file) {
  if (file.fd >= 0) os_close(file.fd);
  file.fd = -1;
}
