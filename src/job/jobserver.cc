// The jobserver over the platform's shared counter.
#include "job/jobserver.h"

#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/tempfile.h"
#include "platform/platform.h"

namespace {
// The connection to the jobserver, made or joined.
struct jobserver_state {
  // Set only once a create or open has succeeded, and cleared by close_jobserver, which leaves
  // auth_text as it was.
  bool in_use = false;
  std::string auth_text;  // what sub-makes open it by
};
jobserver_state jobserver;
// The waits for a token can watch at most this many handles on Windows.
constexpr int max_slots = 4094;
}  // namespace

int create_jobserver(int slots, const char* style) {
  if (style && !os_jobserver_style_ok(style))
    report_fatal(nullptr, "unknown jobserver auth style '%s'", style);
  // A request for 5000 slots becomes 4094 here, and the return value carries the reduced number
  // back, so callers must go by that and not by what they asked for.
  if (slots > max_slots) {
    slots = max_slots;
    if (debug_enabled(debug_jobs)) {
      printf("jobserver slots limited to %d\n", slots);
      fflush(stdout);
    }
  }
  // Only the style "pipe" selects the pipe form; a null style or another accepted one takes the
  // default form, which is also given the temporary directory.
  bool created = style && strcmp(style, "pipe") == 0
                     ? os_jobserver_create_pipe(static_cast<unsigned>(slots), jobserver.auth_text)
                     : os_jobserver_create(static_cast<unsigned>(slots),
                                           temporary_directory().c_str(), jobserver.auth_text);
  if (!created) {
    // The error number is fetched first, before building the message can disturb it. The code
    // relies on report_fatal not returning, or in_use would be set with no jobserver behind it.
    int error = os_last_error();
    std::string reason = os_error_text(error);
    report_fatal(nullptr, "creating jobserver semaphore: (Error %ld: %s)",
                 static_cast<long>(error), reason.c_str());
  }
  jobserver.in_use = true;
  return slots;
}

std::string jobserver_auth_text() { return jobserver.auth_text; }

bool open_jobserver(const char* auth) {
  if (!os_jobserver_open(auth)) {
    int error = os_last_error();
    std::string reason = os_error_text(error);
    report_error(nullptr, "unable to open jobserver semaphore '%s': (Error %ld: %s)", auth,
                 static_cast<long>(error), reason.c_str());
    return false;
  }
  // Kept so that jobserver_auth_text hands this process's own sub-makes the same jobserver.
  jobserver.auth_text = auth;
  jobserver.in_use = true;
  if (debug_enabled(debug_jobs)) {
    printf("Jobserver client (semaphore %s)\n", auth);
    fflush(stdout);
  }
  return true;
}

bool jobserver_in_use() { return jobserver.in_use; }

bool acquire_token() { return os_jobserver_acquire(); }

void release_token(bool fatal_on_error) {
  if (os_jobserver_release()) return;
  // Without fatal_on_error a failed release is reported and the function returns normally, so the
  // caller cannot tell.
  if (fatal_on_error) {
    int error = os_last_error();
    std::string reason = os_error_text(error);
    report_fatal(nullptr, "release jobserver semaphore: (Error %ld: %s)",
                 static_cast<long>(error), reason.c_str());
  }
  report_system_error("release_jobserver_semaphore", "");
}

unsigned collect_free_tokens() { return os_jobserver_collect(); }

void close_jobserver() {
  // Makes a repeated call, or one after a failed open, do nothing.
  if (!jobserver.in_use) return;
  os_jobserver_close();
  jobserver.in_use = false;
}
