// Job control: starting recipes as child processes within the job slots,
// reaping them, and reporting how they ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/output.h"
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
};

extern child_job* live_children;  // started, newest first
extern child_job* queued_jobs;    // held back by the load limit, newest first
extern unsigned busy_job_slots;
// Job tokens held: the first job runs on the program's own implicit token.
extern unsigned held_tokens;
// A child ended by a signal: the jobserver slots it held may be gone with
// it, so fewer than were made come back at the end.
extern bool child_killed_by_signal;
extern unsigned long started_command_count;
// Set by the interrupt routine: no more commands start, nothing is freed.
extern bool fatal_signal_in_progress;

// Starts the file's recipe (or queues it); may finish the file at once.
void launch_file_job(file_entry* file);
// Collects finished children; `block` waits for the first one; `err` is set
// while the program stops because of an error.
void reap_jobs(bool block, bool err);
void start_queued_jobs();
// Forgets every child and slot and what job control learnt of the makefile
// (.DELETE_ON_ERROR); the set-up of a fresh run (tests).  Children still
// listed are dropped, not waited for.
void reset_job_table();
// The process of a running shell-function child (-1 when none), and how it
// ended (0 running, 1 finished, -1 could not run).
extern long shell_child;
extern int shell_child_state;
