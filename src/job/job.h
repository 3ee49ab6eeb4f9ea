// Job control: starting recipes as child processes within the job slots,
// reaping them, and reporting how they ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/settings.h"
#include "platform/platform.h"

struct file_entry;

// One file whose recipe is running or queued.
struct child_job {
  file_entry* target_file = nullptr;
  // NAME=value texts for the child processes, built when the first command
  // starts (the recipe's any_recursive decides what MAKEFLAGS carries).
  std::vector<std::string> child_environment;
  bool environment_built = false;
  output_buffers output_state;      // where this child's output goes under -O
  child_job* next_child = nullptr;  // link in live_children or queued_jobs
  std::string batch_file_path;      // of the running command; deleted when it ends
  // Every recipe line, expanded once when the job is created.  Commands are
  // cut out of them in place.
  std::vector<std::string> expanded_lines;
  char* next_command = nullptr;   // into an expanded line; null when none
  unsigned next_line_index = 0;   // of the line after the one next_command is in
  os_process process = -1;        // -1 also when the launch failed
  bool ignoring_errors = false;   // the running command's failure is ignored
  bool owns_stdin = false;        // the running command was given our stdin
  bool targets_deleted = false;
  bool is_recursive = false;      // the running command is a recursive make
  bool holds_job_slot = false;    // counted in busy_job_slots
  bool file_is_optional = false;  // failures are not reported nor fatal (dont_care)
  update_mode mode;               // of the phase that started the recipe
  // For the build trace: when the recipe's first process started (0: none
  // yet) and the lane it shows in.
  int64_t trace_start = 0;
  int trace_lane = 0;
  bool process_started = false;  // some command of the recipe ran a process
};

// How the load average is learnt for the load limit (-l).
enum load_method : uint8_t { load_method_unknown, load_method_proc, load_method_system };

// The job table: the children, the job slots and tokens they hold, and
// what job control remembers between them.
struct job_table_state {
  child_job* live_children = nullptr;  // started, newest first
  child_job* queued_jobs = nullptr;    // held back by the load limit, newest first
  unsigned busy_job_slots = 0;
  // Job tokens held: the first job runs on the program's own implicit token.
  unsigned held_tokens = 0;
  // A child ended by a signal: the jobserver slots it held may be gone with
  // it, so fewer than were made come back at the end.
  bool child_killed_by_signal = false;
  unsigned long started_command_count = 0;
  // Set by the interrupt routine: no more commands start, nothing is freed.
  bool fatal_signal_in_progress = false;
  // The process of a running shell-function child (-1 when none), and how
  // it ended (0 running, 1 finished, -1 could not run).
  long shell_child = -1;
  int shell_child_state = 0;

  // Some running child was given the program's standard input; the others
  // get none, so that two children never read the same terminal.
  bool stdin_taken = false;
  // Whether .DELETE_ON_ERROR is a target; -1 until first needed.
  int delete_on_error = -1;
  // The main thread was made known to the interrupt routine of Windows.
  bool main_thread_noted = false;
  // "Waiting for unfinished jobs" was said.
  bool waiting_reported = false;

  // The load limit (-l): the way chosen, each distinct failure told once,
  // and the children started lately, which the load average does not show
  // yet.
  load_method chosen_load_method = load_method_unknown;
  int reported_load_error = 0;
  bool reported_load_unsupported = false;
  unsigned recent_start_count = 0;  // children started since the estimate last looked
  int64_t last_load_second = 0;     // the second the estimate last looked in
  double carried_load = 0.0;        // the starts of the second before, weighted
};
extern job_table_state jobs;

// Starts the file's recipe (or queues it); may finish the file at once.
void launch_file_job(file_entry* file, const update_mode& mode);
// Collects finished children; `block` waits for the first one; `err` is set
// while the program stops because of an error.
void reap_jobs(bool block, bool err);
void start_queued_jobs();
// Forgets every child and slot and what job control learnt of the makefile
// (.DELETE_ON_ERROR); the set-up of a fresh run (tests).  Children still
// listed are dropped, not waited for.
void reset_job_table();
