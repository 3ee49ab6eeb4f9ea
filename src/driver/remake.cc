// Remaking the makefiles, restarting, and the makefile read from standard
// input.
#include "driver/remake.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/output.h"
#include "base/strcache.h"
#include "base/tempfile.h"
#include "base/util.h"
#include "driver/driver.h"
#include "driver/makeflags.h"
#include "driver/switches.h"
#include "job/interrupt.h"
#include "platform/platform.h"
#include "read/load.h"
#include "read/read.h"
#include "rules/file_time.h"
#include "rules/files.h"
#include "update/engine.h"

namespace {

// The time a makefile had before the phase, by its place in the list.
struct makefile_time {
  makefile_record* record;
  file_time before;
};

file_time current_time_of(file_entry* f) {
  f = resolve_file(f);
  return f->known_mtime != file_time_unknown ? f->known_mtime : get_file_mtime(f, true);
}

// A makefile's time before the phase.  The reader saw the status of each
// makefile it opened; while nothing can have changed the file since, that
// stands in for a second stat of the same name.
file_time time_before_phase(const makefile_record* m) {
  file_entry* f = m->file;
  if (f->known_mtime != file_time_unknown) return f->known_mtime;
  int64_t seconds;
  int32_t nanoseconds;
  if (makefile_status_as_read(m, seconds, nanoseconds))
    return get_file_mtime_as_opened(f, seconds, nanoseconds);
  return get_file_mtime(f, true);
}

bool might_loop(file_entry* f) {
  if (f->flags & file_is_phony) return true;
  for (file_entry* e = f->colon_head; e; e = e->colon_next)
    if (e->recipe && !e->prerequisites) return true;
  return false;
}

const char* record_name(const makefile_record* m) { return m->file->name; }

// The argument vector of a restart: -f names are replaced by the stored
// names, and the standard-input makefile by --temp-stdin.
std::vector<std::string> restart_arguments(int argc, char** argv) {
  if (switches.makefile_switches.empty()) return std::vector<std::string>(argv, argv + argc);
  return rewrite_makefile_switches(argc, argv, [](size_t j) {
    std::string name = j < switches.makefile_switches.size() ? switches.makefile_switches[j] : "";
    bool is_stdin = static_cast<int>(j) == switches.stdin_makefile_index;
    return (is_stdin ? "--temp-stdin=" : "-f") + name;
  });
}

// Rewrites MAKELEVEL and MAKE_RESTARTS for the restarted process.
std::vector<std::string> restart_environment(unsigned new_count) {
  std::vector<std::string> env;
  bool restarts_seen = false;
  char level[64], restarts[64];
  snprintf(level, sizeof level, "MAKELEVEL=%u", run.recursion_level);
  snprintf(restarts, sizeof restarts, "MAKE_RESTARTS=%s%u", run.directory_entered ? "-" : "",
           new_count);
  for (char** e = os_environment(); e && *e; ++e) {
    if (strncmp(*e, "MAKELEVEL=", 10) == 0) {
      env.push_back(level);
    } else if (strncmp(*e, "MAKE_RESTARTS=", 14) == 0) {
      env.push_back(restarts);
      restarts_seen = true;
    } else {
      env.push_back(*e);
    }
  }
  if (!restarts_seen) env.push_back(restarts);
  return env;
}

[[noreturn]] void restart(int argc, char** argv) {
  // A stopping signal that came in while the makefiles were remade ends
  // the run here rather than in the new one.
  check_interrupt();
  remove_intermediate_files(false);
  if (switches.print_data_base_switch) write_data_base();
  settle_jobserver_tokens(0);
  std::vector<std::string> arguments = restart_arguments(argc, argv);
  if (!switches.directory_switches.empty()) {
    if (!run.initial_directory) report_fatal(nullptr, "Couldn't change back to original directory");
    if (!os_change_dir(run.initial_directory)) {
      report_system_error("", "chdir");
      report_fatal(nullptr, "Couldn't change back to original directory");
    }
  }
  unsigned new_count = run.restart_count + 1;
  if (debug_enabled(debug_basic)) {
    printf("Re-executing[%u]:", new_count);
    for (const std::string& a : arguments) printf(" %s", a.c_str());
    printf("\n");
    fflush(stdout);
  }
  std::vector<std::string> environment = restart_environment(new_count);
  std::vector<char*> argv_out, envp_out;
  for (std::string& a : arguments) argv_out.push_back(a.data());
  argv_out.push_back(nullptr);
  for (std::string& e : environment) envp_out.push_back(e.data());
  envp_out.push_back(nullptr);
  fflush(stdout);
  fflush(stderr);
  // The restarted run creates a lock of its own when this one made it; a
  // lock inherited from the parent stays open, since the restarted run is
  // handed the same --sync-mutex text and (on Windows) must inherit the
  // handle that text names.
  if (output_lock_is_own()) close_output_lock();
  os_run_and_exit(argv_out.data(), envp_out.data(), run.program_name);
  remove_stdin_makefile();
  os_exit(127);
}

}  // namespace

void store_stdin_makefile() {
  for (size_t i = 0; i < switches.makefile_switches.size(); ++i) {
    if (strcmp(switches.makefile_switches[i], "-") != 0) continue;
    if (switches.stdin_makefile_index >= 0)
      report_fatal(nullptr, "Makefile from standard input specified twice");
    // With descriptor 0 closed the temporary file could become it, and the
    // makefile would be read from itself, empty.
    if (!(standard_stream_state() & stream_state_stdin)) {
      os_set_last_error(os_error_bad_descriptor);
      std::string reason = os_error_text(os_last_error());
      report_fatal(nullptr, "read: standard input: %s", reason.c_str());
    }
    std::string path;
    FILE* f = create_named_temporary(path);
    if (!f) report_fatal(nullptr, "cannot store makefile from stdin to a temporary file");
    // Recorded first, so that a fatal error below still removes the file.
    switches.makefile_switches[i] = strcache_intern(path.c_str());
    switches.stdin_makefile_index = static_cast<int>(i);
    char block[2048];
    uint64_t copied = 0;
    for (;;) {
      long n = read_fully(0, block, sizeof block);
      copied += n > 0 ? static_cast<uint64_t>(n) : 0;
      if (copied > max_unsized_makefile)
        report_fatal(nullptr, "read: standard input: makefile exceeds %llu bytes",
                     static_cast<unsigned long long>(max_unsized_makefile));
      if (n < 0) {
        // A makefile cut short (or standard input that is a directory or
        // closed) must not be read as if it were whole.
        std::string reason = os_error_text(os_last_error());
        report_fatal(nullptr, "read: standard input: %s", reason.c_str());
      }
      if (n == 0) break;
      if (fwrite(block, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
        std::string reason = os_error_text(os_last_error());
        report_fatal(nullptr, "fwrite: temporary file %s: %s", path.c_str(), reason.c_str());
      }
      if (static_cast<size_t>(n) < sizeof block) break;
    }
    if (fclose(f) != 0) {
      std::string reason = os_error_text(os_last_error());
      report_fatal(nullptr, "fwrite: temporary file %s: %s", path.c_str(), reason.c_str());
    }
  }
}

void mark_stdin_makefile_updated() {
  if (switches.stdin_makefile_index < 0) return;
  file_entry* f = add_file_entry(switches.makefile_switches[switches.stdin_makefile_index]);
  f->flags &= ~(file_dont_care | file_is_intermediate);
  f->flags |= file_has_been_updated;
  f->update_result = update_result_success;
  f->command_state = command_state_finished;
  f->known_mtime = f->mtime_before_recipe = get_file_mtime(f, true);
}

void remake_makefiles(makefile_record* list, int argc, char** argv) {
  if (debug_enabled(debug_basic)) {
    printf("Updating makefiles....\n");
    fflush(stdout);
  }
  // Reading order.
  makefile_record* ordered = nullptr;
  while (list) {
    makefile_record* next = list->next;
    list->next = ordered;
    ordered = list;
    list = next;
  }
  bool failed = false;
  std::vector<makefile_record*> unreadable;
  std::vector<makefile_time> times;
  makefile_record** link = &ordered;
  while (*link) {
    makefile_record* m = *link;
    m->file = resolve_file(m->file);
    if (might_loop(m->file)) {
      if (debug_enabled(debug_verbose)) {
        printf("Makefile '%s' might loop; not remaking it.\n", m->file->name);
        fflush(stdout);
      }
      *link = m->next;
      if (m->read_error != 0 && !(m->read_flags & read_dont_care)) {
        unreadable.push_back(m);
        failed = true;
      } else {
        free(m);
      }
      continue;
    }
    times.push_back({m, time_before_phase(m)});
    link = &m->next;
  }
  // The goal links of the phase carry each makefile's read flags.
  dep_link* goals = nullptr;
  dep_link** tail = &goals;
  for (makefile_record* m = ordered; m; m = m->next) {
    dep_link* d = new_dep_link();
    d->file = m->file;
    d->flags = m->read_flags & dep_read_flags;
    *tail = d;
    tail = &d->next;
  }
  compose_makeflags(true);
  uint32_t saved_debug = switches.debug_flags;
  if (!(switches.debug_flags & debug_makefiles)) switches.debug_flags = 0;
  run.makefile_phase = true;
  int result = goals ? update_goals(goals,
                                    {switches.touch_switch, switches.question_switch,
                                     switches.just_print_switch},
                                    ordered)
                     : update_result_none;
  run.makefile_phase = false;
  switches.debug_flags = saved_debug;
  free_dep_list(goals);

  for (makefile_record* m : unreadable) {
    std::string reason = os_error_text(m->read_error);
    report_error(&m->named_at, "%s: %s", record_name(m), reason.c_str());
    free(m);
  }
  reading.makefile_list = ordered;  // now in reading order

  bool changed = false;
  bool examine = false;
  if (result == update_result_success && !failed) {
    restart(argc, argv);
  } else if (result == update_result_failed) {
    examine = true;
  }
  if (examine) {
    for (const makefile_time& t : times) {
      makefile_record* m = t.record;
      file_entry* f = resolve_file(m->file);
      const source_loc* where = m->named_at.file ? &m->named_at : nullptr;
      if ((f->flags & file_has_been_updated) && f->update_result == update_result_success) {
        if (current_time_of(f) != t.before) changed = true;
      } else if (f->flags & file_has_been_updated) {
        if (m->read_flags & read_dont_care) continue;
        report_error(where, "Failed to remake makefile '%s'.", f->name);
        file_time now = current_time_of(f);
        if (now != file_time_nonexistent && now != t.before) changed = true;
        failed = true;
      } else if (!(m->read_flags & read_dont_care)) {
        if (m->read_flags & read_included) {
          report_error(where, "Included makefile '%s' was not found.", f->name);
        } else {
          report_error(nullptr, "Makefile '%s' was not found", f->name);
          failed = true;
        }
      }
    }
    if (changed) restart(argc, argv);
  }
  // Libraries unloaded so that they could be remade are loaded again.
  for (makefile_record* m = reading.makefile_list; m; m = m->next) {
    file_entry* f = resolve_file(m->file);
    if (!(f->flags & file_is_unloaded)) continue;
    const char* name = f->name;
    if (load_extension(m->named_at, &name, false) == 0)
      report_fatal(&m->named_at, "%s: failed to load", name);
    f->flags = (f->flags & ~file_is_unloaded) | file_is_loaded;
  }
  if (failed) exit_program(2);
}
