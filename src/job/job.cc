// Job control: a file's recipe becomes a child_job whose lines are expanded
// once and then run one command at a time; several children run at once
// within the job slots, and each one's end is reported to the update engine.
#include "job/job.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "base/util.h"
#include "job/command.h"
#include "job/compdb.h"
#include "job/interrupt.h"
#include "job/jobserver.h"
#include "job/progress.h"
#include "job/recipe.h"
#include "job/timings.h"
#include "rules/dircache.h"
#include "rules/file_time.h"
#include "rules/file_variables.h"
#include "rules/files.h"
#include "update/engine.h"
#include "vars/child_env.h"
#include "vars/expand.h"
#include "vars/shell_function.h"

job_table_state jobs;

namespace {

// Statuses of a finished command, which are also the program's exit
// statuses when it stops because of one.
enum job_status { job_success = 0, job_question = 1, job_failure = 2 };

bool delete_on_error_wanted() {
  if (jobs.delete_on_error < 0) {
    file_entry* f = find_file_entry(".DELETE_ON_ERROR");
    jobs.delete_on_error = f && (f->flags & file_is_target) ? 1 : 0;
  }
  return jobs.delete_on_error == 1;
}

// -s, or .SILENT without prerequisites, which sets the switch after the
// switches were decoded.
bool echo_is_suppressed() { return switches.echo_suppressed || switches.silent_switch; }

bool is_synchronised(const child_job* child) {
  return (child->output_state.flags & output_flag_syncout) != 0;
}

// A backslash-newline inside a $(...) or ${...} reference would reach the
// function or variable name as text, so it is folded, with the blanks
// around it, into one space before the line is expanded.  Elsewhere it
// stays: the echo shows it and the command splitter removes it.
void collapse_reference_continuations(std::string& line) {
  std::string out;
  out.reserve(line.size());
  size_t n = line.size();
  size_t i = 0;
  while (i < n) {
    char c = line[i];
    if (c == '$' && i + 1 < n && line[i + 1] == '$') {
      out += "$$";
      i += 2;
      continue;
    }
    if (c != '$' || i + 1 >= n || (line[i + 1] != '(' && line[i + 1] != '{')) {
      out += c;
      ++i;
      continue;
    }
    char open = line[i + 1];
    char close = open == '(' ? ')' : '}';
    out += '$';
    out += open;
    i += 2;
    size_t reference_in = i;          // first byte inside the reference
    size_t reference_out = out.size();
    int depth = 0;
    while (i < n) {
      char d = line[i];
      if (d == close) {
        if (depth == 0) break;
        --depth;
      } else if (d == open) {
        ++depth;
      } else if (d == '\\' && i + 1 < n && line[i + 1] == '\n') {
        bool escaped = false;
        for (size_t b = i; b > reference_in && line[b - 1] == '\\'; --b) escaped = !escaped;
        if (!escaped) {
          i += 2;
          while (i < n && is_white(line[i])) ++i;
          while (out.size() > reference_out && is_blank(out.back())) out.pop_back();
          out += ' ';
          continue;
        }
      }
      out += d;
      ++i;
    }
  }
  line.swap(out);
}

// After a newline, the recipe prefix that began the continuation line in
// the makefile is not part of the command.
void remove_prefix_after_newlines(char* text, char prefix) {
  char* out = text;
  for (const char* in = text; *in;) {
    if (in[0] == '\n' && in[1] == prefix) {
      *out++ = '\n';
      in += 2;
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
}

// `sh -c :` does nothing; starting a process for it would only cost time.
bool is_null_command(const std::vector<std::string>& words) {
  return words.size() == 3 && shell_name_is_posix(words[0].c_str()) &&
         (words[1] == "-c" || words[1] == "-ec") && words[2] == ":";
}

void delete_batch_file(child_job* child) {
  if (child->batch_file_path.empty()) return;
  if (debug_enabled(debug_jobs)) report_debug(debug_all, 0, "Cleaning up temp batch file %s\n", child->batch_file_path.c_str());
  if (os_unlink(child->batch_file_path.c_str()) != 0 && debug_enabled(debug_jobs))
    report_debug(debug_all, 0, "Cleaning up temp batch file %s failed (%d)\n", child->batch_file_path.c_str(),
               os_last_error());
  child->batch_file_path.clear();
}

// ---------------------------------------------------------------------------
// The load limit (-l).

// Asks the kernel's run queue through /proc/loadavg while it answers;
// false in `usable` once it does not.
bool proc_loadavg_exceeded(bool& usable) {
  FILE* f = fopen("/proc/loadavg", "r");
  if (!f) {
    if (debug_enabled(debug_jobs)) {
      std::string reason = os_error_text(os_last_error());
      report_debug(debug_all, 0, "Failed to read /proc/loadavg: %s\n", reason.c_str());
    }
    usable = false;
    return false;
  }
  char text[65];
  size_t got = fread(text, 1, 64, f);
  int error = ferror(f) ? os_last_error() : 0;
  fclose(f);
  if (error || got == 0) {
    if (debug_enabled(debug_jobs)) {
      std::string reason = os_error_text(error);
      report_debug(debug_all, 0, "Failed to read /proc/loadavg: %s\n", reason.c_str());
    }
    usable = false;
    return false;
  }
  text[got] = '\0';
  // "0.50 0.40 0.30 2/345 12345": the field after the third space counts
  // the processes running now.
  const char* p = text;
  for (int spaces = 0; spaces < 3 && p; ++spaces) {
    p = strchr(p, ' ');
    if (p) ++p;
  }
  if (!p || *p < '0' || *p > '9') {
    if (debug_enabled(debug_jobs)) report_debug(debug_all, 0, "Failed to parse /proc/loadavg: %s\n", text);
    usable = false;
    return false;
  }
  unsigned running = 0;
  for (; *p >= '0' && *p <= '9'; ++p) running = running * 10 + unsigned(*p - '0');
  if (debug_enabled(debug_jobs))
    report_debug(debug_all, 0, "Running: system = %u / make = %u (max requested = %f)\n", running, jobs.busy_job_slots,
               switches.max_load_switch);
  return running > switches.max_load_switch;
}

// Whether the process layer can take no more children; a running
// shell-function child and the jobserver's wait slot count against it.
bool process_table_full() {
  return os_process_table_full((jobs.shell_child != -1 ? 1 : 0) - (jobserver_in_use() ? 1 : 0));
}

bool system_load_exceeded() {
  if (process_table_full()) return true;
  if (switches.max_load_switch < 0) return false;

  if (jobs.chosen_load_method == load_method_unknown) {
    FILE* f = fopen("/proc/loadavg", "r");
    jobs.chosen_load_method = f ? load_method_proc : load_method_system;
    if (f) fclose(f);
    if (debug_enabled(debug_jobs))
      report_debug(debug_all, 0, jobs.chosen_load_method == load_method_proc
                                     ? "Using /proc/loadavg load detection method.\n"
                                     : "Using system load detection method.\n");
  }
  if (jobs.chosen_load_method == load_method_proc) {
    bool usable = true;
    bool exceeded = proc_loadavg_exceeded(usable);
    if (usable) return exceeded;
    jobs.chosen_load_method = load_method_system;
  }

  double load = os_load_average();
  if (load < 0) {
    // Each distinct reason is told once.
    int error = os_last_error();
    if (error != 0 && error != jobs.reported_load_error) {
      jobs.reported_load_error = error;
      report_system_error("cannot enforce load limit: ", "getloadavg");
    } else if (error == 0 && !jobs.reported_load_unsupported) {
      jobs.reported_load_unsupported = true;
      report_error(nullptr, "cannot enforce load limits on this operating system");
    }
    load = 0.0;
  }

  // The load average lags: jobs started in this second (and, weighted,
  // the one before) count as load already.
  int64_t now = os_time_seconds();
  if (now != jobs.last_load_second) {
    jobs.carried_load = now == jobs.last_load_second + 1 ? jobs.recent_start_count * 0.25 : 0.0;
    jobs.recent_start_count = 0;
    jobs.last_load_second = now;
  }
  double estimate = (jobs.recent_start_count + jobs.carried_load) * 0.25 + load;
  if (debug_enabled(debug_jobs))
    report_debug(debug_all, 0, "Estimated system load = %f (actual = %f) (max requested = %f)\n", estimate, load,
               switches.max_load_switch);
  return estimate >= switches.max_load_switch;
}

// ---------------------------------------------------------------------------
// Job slots and tokens.  A fixed -jN (parallel_slots) limits the jobs by
// itself; with 0 the jobserver's tokens decide, shared with every process of
// a recursive build, and without a jobserver nothing limits them.

void start_queued_and_reap() {
  if (!jobs.queued_jobs) return;
  start_queued_jobs();
  reap_jobs(false, false);
}

void acquire_job_slot(child_job* child) {
  if (run.parallel_slots != 0) {
    while (jobs.busy_job_slots >= static_cast<unsigned>(run.parallel_slots) && jobs.live_children)
      reap_jobs(true, false);
  } else if (jobserver_in_use()) {
    for (;;) {
      if (debug_enabled(debug_jobs))
        report_debug(debug_all, 0, "Need a job token; we %shave children\n", jobs.live_children ? "" : "don't ");
      // The first job runs on the program's own implicit token.
      if (jobs.held_tokens == 0) break;
      check_interrupt();
      // Children that ended may have freed a token of ours.
      reap_jobs(false, false);
      start_queued_and_reap();
      if (jobs.held_tokens == 0) break;
      if (!jobs.live_children) report_fatal(nullptr, "INTERNAL: no children as we go to sleep on read");
      // Wakes for a token, or for one of our children ending (reaped above
      // on the next round).
      if (acquire_token()) {
        if (debug_enabled(debug_jobs))
          report_debug(debug_all, 0, "Obtained token for child %p (%s).\n", static_cast<void*>(child),
                     child->target_file->name);
        break;
      }
    }
  }
  ++jobs.held_tokens;
}

void release_child(child_job* child) {
  progress_recipe_done(child->process_started);
  outbuf_close(&child->output_state);
  if (jobs.held_tokens == 0)
    report_fatal(nullptr, "INTERNAL: Freeing child %p (%s) but no tokens left",
                 static_cast<void*>(child), child->target_file->name);
  // The last token held is the implicit one, which is never returned.
  if (jobserver_in_use() && jobs.held_tokens > 1) {
    release_token(true);
    if (debug_enabled(debug_jobs))
      report_debug(debug_all, 0, "Released token for child %p (%s).\n", static_cast<void*>(child),
                 child->target_file->name);
  }
  --jobs.held_tokens;
  // The interrupt routine may still walk the chains; nothing is freed then.
  if (jobs.fatal_signal_in_progress) return;
  delete child;
}

// ---------------------------------------------------------------------------
// Commands.

// Moves to the next non-empty command; false when the recipe is done.
bool advance_command(child_job* child) {
  recipe_info* recipe = child->target_file->recipe;
  while (!child->next_command || !*child->next_command) {
    if (child->next_line_index >= child->expanded_lines.size()) {
      child->next_command = nullptr;
      recipe->source.offset = 0;
      return false;
    }
    child->next_command = child->expanded_lines[child->next_line_index++].data();
  }
  recipe->source.offset = child->next_line_index - 1;
  return true;
}

void report_child_error(child_job* child, int exit_code, int signal, bool core_dumped, bool ignored) {
  if (ignored && echo_is_suppressed()) return;
  file_entry* file = child->target_file;
  const recipe_info* recipe = file->recipe;
  // The child's own line index: the recipe's offset is shared by every
  // target that runs this recipe at the same time.
  std::string where = "<builtin>";
  if (recipe && recipe->source.file) {
    unsigned long line = recipe->source.line + (child->next_line_index ? child->next_line_index - 1 : 0);
    where = std::string(recipe->source.file) + ":" + std::to_string(line);
  }
  std::string shuffle;
  if (switches.shuffle_text && *switches.shuffle_text) shuffle = std::string(" shuffle=") + switches.shuffle_text;
  const char* prefix = ignored ? "" : "*** ";
  const char* ignored_text = ignored ? " (ignored)" : "";

  output_buffers* saved = outputs.current_output;
  if (is_synchronised(child)) outputs.current_output = &child->output_state;
  report_makefile_read_error();
  if (signal == 0) {
    report_error(nullptr, "%s[%s: %s] Error %d%s%s", prefix, where.c_str(), file->name, exit_code,
                 ignored_text, shuffle.c_str());
  } else {
    std::string text = os_signal_text(signal);
    report_error(nullptr, "%s[%s: %s] %s%s%s%s", prefix, where.c_str(), file->name, text.c_str(),
                 core_dumped ? " (core dumped)" : "", ignored_text, shuffle.c_str());
  }
  outputs.current_output = saved;
}

// The interrupt routine of Windows suspends the main thread; it learns the
// thread when the first child starts (and so before the first wait for
// children), so that the debug line comes before any output of the child.
void note_main_thread() {
  // The routine of Windows may reap on its own thread, which is not the one.
  if (jobs.main_thread_noted || jobs.fatal_signal_in_progress) return;
  jobs.main_thread_noted = true;
  void* handle = nullptr;
  int result = os_note_main_thread(&handle);
  if (result < 0) {
    int error = os_last_error();
    std::string reason = os_error_text(error);
    fprintf(stderr, "Determine main thread ID (Error %ld: %s)\n", static_cast<long>(error), reason.c_str());
    fflush(stderr);
  } else if (result > 0 && debug_enabled(debug_verbose)) {
    report_debug(debug_all, 0, "Main thread handle = %p\n", handle);
  }
}

// Starts one process for the command; -1 in child->process when it could
// not be started, which the next reap reports as status 127.
void start_command(child_job* child, command_argv& command) {
  // No command starts once a stopping signal has come in.
  check_interrupt();
  note_main_thread();
  file_entry* file = child->target_file;
  // A synchronised child writes into its record's capture files, which
  // must exist before it starts (a silent line has made none yet).
  output_buffers* saved_output = outputs.current_output;
  if (is_synchronised(child)) outputs.current_output = &child->output_state;
  outbuf_start();
  outputs.current_output = saved_output;
  fflush(stdout);
  fflush(stderr);

  child->owns_stdin = !jobs.stdin_taken;
  jobs.stdin_taken = true;
  child->targets_deleted = false;
  if (!child->environment_built) {
    child->child_environment = build_child_environment(file->variables, file->recipe->any_recursive);
    child->environment_built = true;
  }
  // "//server/share/prog" is a network path, which Windows writes with
  // backslashes.
  std::string& program = command.words[0];
  if (host_traits().drive_letters && program.compare(0, 2, "//") == 0)
    for (char& c : program)
      if (c == '/') c = '\\';
  sync_path_environment();

  std::vector<char*> argv;
  argv.reserve(command.words.size() + 1);
  for (std::string& w : command.words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(child->child_environment.size() + 1);
  for (std::string& e : child->child_environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  os_spawn_request request;
  request.argv = argv.data();
  request.envp = envp.data();
  if (is_synchronised(child)) {
    request.out_fd = child->output_state.out;
    request.err_fd = child->output_state.err;
  }
  request.give_stdin = child->owns_stdin;
  request.pass_jobserver = child->is_recursive;
  request.shell = command.shell.c_str();
  request.trace = debug_enabled(debug_jobs);
  int error = 0;
  if (build_trace_open() && child->trace_start == 0) {
    child->trace_start = trace_clock_now();
    child->trace_lane = trace_recipe_started();
  }
  if (!child->process_started) {
    child->process_started = true;
    progress_recipe_started(file->name);
  }
  child->process = os_spawn(request, error);
  if (child->process == -1) {
    // Reported the way a shell reports a program it cannot start.
    output_buffers* saved = outputs.current_output;
    if (is_synchronised(child)) outputs.current_output = &child->output_state;
    std::string reason = os_error_text(error);
    report_error(nullptr, "%s: %s", program.c_str(), reason.c_str());
    outputs.current_output = saved;
  } else {
    ++jobs.recent_start_count;
  }
}

// Runs the child's next command, skipping those that need no process.
// Leaves the file running with a process (or a failed launch), or finished
// and reported to the update engine.
void run_next_command(child_job* child) {
  file_entry* file = child->target_file;
  recipe_info* recipe = file->recipe;
  for (;;) {
    if (child->next_command && *child->next_command) {
      char* p = child->next_command;
      unsigned index = child->next_line_index - 1;
      unsigned flags = recipe->line_flags[index] | file->extra_line_flags;
      child->ignoring_errors = (flags & line_ignore_errors) != 0;
      // The expansion may have produced prefixes of its own.
      for (;; ++p) {
        if (*p == '@')
          flags |= line_silent;
        else if (*p == '+')
          flags |= line_recursive;
        else if (*p == '-')
          child->ignoring_errors = true;
        else if (!is_blank(*p))
          break;
      }
      child->is_recursive = (flags & line_recursive) != 0;
      if (child->is_recursive) recipe->line_flags[index] |= line_recursive;
      remove_prefix_after_newlines(p, recipe->prefix_char);

      char* rest = nullptr;
      command_argv command = build_command_argv(p, &rest, file, recipe->line_flags[index], child->mode);
      child->batch_file_path = command.batch_file;
      if (rest) {
        *rest = '\0';
        child->next_command = rest + 1;
      } else {
        child->next_command = nullptr;
      }

      bool has_command = !command.words.empty();
      if (has_command && child->mode.question && !child->is_recursive) {
        delete_batch_file(child);
        file->update_result = update_result_question;
        finish_file(file, child->mode);
        return;
      }
      // Under -t the engine touches the file; only recursive lines run.
      if (has_command && !(child->mode.touch && !child->is_recursive)) {
        if (outputs.output_sync_mode != output_sync_none &&
            (outputs.output_sync_mode == output_sync_recurse || !child->is_recursive)) {
          child->output_state.flags |= output_flag_syncout;
        } else {
          child->output_state.flags &= ~output_flag_syncout;
          outbuf_dump(&child->output_state);
        }
        if (compdb_active()) {
          // Collecting compile commands: nothing is echoed.
          compdb_note_command(p, file);
        } else if (child->mode.just_print || debug_enabled(debug_print) ||
                   !((flags & line_silent) || echo_is_suppressed())) {
          output_buffers* saved = outputs.current_output;
          if (is_synchronised(child)) outputs.current_output = &child->output_state;
          report_message(false, "%s", p);
          outputs.current_output = saved;
        }
        ++jobs.started_command_count;
        if (!is_null_command(command.words) && !(child->mode.just_print && !child->is_recursive)) {
          start_command(child, command);
          set_recipe_state(file, command_state_running);
          return;
        }
      }
      delete_batch_file(child);
    }
    if (advance_command(child)) continue;
    set_recipe_state(file, command_state_running);
    file->update_result = update_result_success;
    finish_file(file, child->mode);
    return;
  }
}

// Starts the child's first command, or queues it while the load is too
// high or the process table full; true unless it was queued.
bool start_or_queue_job(child_job* child) {
  file_entry* file = child->target_file;
  if ((jobs.busy_job_slots > 0 && system_load_exceeded()) || process_table_full()) {
    set_recipe_state(file, command_state_running);
    child->next_child = jobs.queued_jobs;
    jobs.queued_jobs = child;
    return false;
  }
  run_next_command(child);
  if (file->command_state == command_state_running) {
    child->next_child = jobs.live_children;
    jobs.live_children = child;
    if (child->process != -1) {
      if (debug_enabled(debug_jobs))
        report_debug(debug_all, 0, "Putting child %p (%s) PID %ld on the chain.\n", static_cast<void*>(child),
                   file->name, child->process);
      ++jobs.busy_job_slots;
      child->holds_job_slot = true;
    }
  } else {
    // Nothing needed a process; the engine heard already, once more is harmless.
    finish_file(file, child->mode);
    release_child(child);
  }
  return true;
}

void unlink_live_child(child_job* child) {
  for (child_job** link = &jobs.live_children; *link; link = &(*link)->next_child) {
    if (*link == child) {
      *link = child->next_child;
      child->next_child = nullptr;
      return;
    }
  }
}

// Why the recipe runs, for --debug=why and --trace.
void print_why(file_entry* file) {
  const recipe_info* recipe = file->recipe;
  std::string where = "<builtin>";
  if (recipe->source.file)
    where = std::string(recipe->source.file) + ":" + std::to_string(recipe->source.line);
  const char* reason_format = "%s: update target '%s' due to: %s";
  if (file->flags & file_is_phony) {
    report_message(false, reason_format, where.c_str(), file->name, "target is .PHONY");
    return;
  }
  if (file->known_mtime == file_time_nonexistent) {
    report_message(false, reason_format, where.c_str(), file->name, "target does not exist");
    return;
  }
  std::string reasons = expand_text_for_file("$?", file);
  if (reasons.empty()) {
    for (const dep_link* d = file->prerequisites; d; d = d->next) {
      if (!d->file || d->file->known_mtime != file_time_nonexistent) continue;
      if (!reasons.empty()) reasons += ' ';
      reasons += dep_name(d);
    }
  }
  if (reasons.empty()) reasons = "unknown reasons";
  report_message(false, reason_format, where.c_str(), file->name, reasons.c_str());
}

}  // namespace

void launch_file_job(file_entry* file, const update_mode& mode) {
  check_interrupt();
  progress_recipe_needed(file->name);
  start_queued_and_reap();
  recipe_info* recipe = file->recipe;
  split_recipe_lines(recipe);

  child_job* child = new child_job;
  outbuf_init(&child->output_state);
  child->target_file = file;
  child->mode = mode;
  child->file_is_optional = (file->flags & file_dont_care) != 0;

  // Messages of the expansion ($(info), $(warning), errors) belong to this
  // child's output, and point at the line being expanded.
  output_buffers* saved = outputs.current_output;
  if (is_synchronised(child)) outputs.current_output = &child->output_state;
  child->expanded_lines.reserve(recipe->line_count);
  for (unsigned i = 0; i < recipe->line_count; ++i) {
    recipe->source.offset = i;
    std::string line = recipe->lines[i];
    if (line.find('$') != std::string::npos) collapse_reference_continuations(line);
    child->expanded_lines.push_back(expand_text_for_file(line.c_str(), file));
  }
  recipe->source.offset = 0;
  outputs.current_output = saved;

  advance_command(child);
  acquire_job_slot(child);

  if (debug_enabled(debug_why)) {
    if (is_synchronised(child)) outputs.current_output = &child->output_state;
    print_why(file);
    outputs.current_output = saved;
  }

  start_or_queue_job(child);

  // Serially, the next recipe starts only after this one ended.
  if (run.parallel_slots == 1 || files.notparallel_on)
    while (file->command_state == command_state_running && jobs.live_children) reap_jobs(true, false);
}

void reset_job_table() {
  for (child_job* list : {jobs.live_children, jobs.queued_jobs}) {
    while (child_job* child = list) {
      list = child->next_child;
      delete child;
    }
  }
  jobs = job_table_state{};
}

void start_queued_jobs() {
  while (jobs.queued_jobs) {
    reap_jobs(false, false);
    child_job* child = jobs.queued_jobs;
    if (!child) break;
    jobs.queued_jobs = child->next_child;
    child->next_child = nullptr;
    if (!start_or_queue_job(child)) break;
  }
}

void reap_jobs(bool block, bool err) {
  while (jobs.live_children || jobs.shell_child != -1) {
    check_interrupt();
    if (block && err && !jobs.waiting_reported) {
      fflush(stdout);
      report_error(nullptr, "*** Waiting for unfinished jobs....");
      jobs.waiting_reported = true;
    }

    // A launch that failed has nothing to wait for.
    child_job* child = nullptr;
    for (child_job* c = jobs.live_children; c; c = c->next_child) {
      if (c->process == -1) {
        child = c;
        break;
      }
      if (debug_enabled(debug_jobs))
        report_debug(debug_all, 0, "Live child %p (%s) PID %ld \n", static_cast<void*>(c), c->target_file->name,
                   c->process);
    }

    int exit_code = 127;
    int signal = 0;
    bool core_dumped = false;
    int status = job_failure;
    if (!child) {
      os_exit_info info;
      if (!os_wait_any(block, info)) {
        // A stopping signal came in: the loop's top takes it.
        if (os_interrupt_pending()) continue;
        if (block) fatal_system_error("WaitForMultipleObjects");
        return;
      }
      // A program the system refused to start comes back as a finished
      // child whose exit code is the system's error code.
      if (info.launch_error != 0 && info.exit_code >= 1 && info.exit_code <= 9999) {
        std::string reason = os_launch_error_text(info.exit_code);
        fprintf(stderr, "%s (e=%d): %s\n", run.program_name, info.exit_code, reason.c_str());
        fflush(stderr);
      }
      ++run.command_count;  // the file system may have changed
      if (jobs.shell_child != -1 && info.process == jobs.shell_child) {
        shell_child_finished(info.exit_code, info.signal);
        return;
      }
      for (child_job* c = jobs.live_children; c; c = c->next_child)
        if (c->process == info.process) child = c;
      if (!child) continue;

      exit_code = info.exit_code;
      signal = info.signal;
      core_dumped = info.core_dumped;
      if (debug_enabled(debug_jobs))
        report_debug(debug_all, 0, "Reaping %s child %p PID %ld \n",
                   exit_code == 0 && signal == 0 ? "winning" : "losing",
                   static_cast<void*>(child), child->process);
      if (jobs.recent_start_count > 0) --jobs.recent_start_count;
      // A shell reports a child killed by a signal as 128 + the signal.
      if (signal != 0 || exit_code > 128) jobs.child_killed_by_signal = true;
      if (signal != 0)
        status = job_failure;
      else if (exit_code == 0)
        status = job_success;
      else if (exit_code == 1 && child->mode.question && child->is_recursive)
        status = job_question;
      else
        status = job_failure;
    }
    file_entry* file = child->target_file;

    delete_batch_file(child);
    if (child->owns_stdin) {
      jobs.stdin_taken = false;
      child->owns_stdin = false;
    }

    if (status != job_success) {
      if (child->ignoring_errors || switches.ignore_errors_switch) {
        report_child_error(child, exit_code, signal, core_dumped, true);
        status = job_success;
      } else {
        if (!child->file_is_optional) report_child_error(child, exit_code, signal, core_dumped, false);
        file->update_result = status == job_question ? update_result_question : update_result_failed;
        // A half-written target must not look up to date next time.
        if (signal != 0 || delete_on_error_wanted() || jobs.fatal_signal_in_progress) remove_job_targets(child);
      }
    }

    if (status == job_success) {
      if (!advance_command(child)) {
        file->update_result = update_result_success;
      } else if (jobs.fatal_signal_in_progress) {
        file->update_result = update_result_failed;
        remove_job_targets(child);
      } else {
        if (outputs.output_sync_mode == output_sync_line) outbuf_dump(&child->output_state);
        run_next_command(child);
        if (file->command_state == command_state_running) {
          // A child whose first launch failed took no slot; a process now
          // running must be counted so that the exit waits for it.
          if (child->process != -1 && !child->holds_job_slot) {
            ++jobs.busy_job_slots;
            child->holds_job_slot = true;
          }
          continue;
        }
        if (file->update_result != update_result_success) remove_job_targets(child);
      }
    }

    outbuf_dump(&child->output_state);
    if (child->trace_start != 0)
      trace_recipe_finished(file->name, child->trace_start, child->trace_lane, status == job_success,
                            file->recipe->any_recursive);
    if (!jobs.fatal_signal_in_progress) finish_file(file, child->mode);
    if (child->process != -1 && debug_enabled(debug_jobs))
      report_debug(debug_all, 0, "Removing child %p PID %ld from chain.\n", static_cast<void*>(child), child->process);
    if (child->holds_job_slot && jobs.busy_job_slots > 0) --jobs.busy_job_slots;
    unlink_live_child(child);
    bool optional = child->file_is_optional;
    release_child(child);

    if (!err && status != job_success && !optional && !switches.keep_going_switch && !jobs.fatal_signal_in_progress)
      exit_program(status);
    block = false;
  }
}
