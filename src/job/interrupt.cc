// The interrupt routine.  On POSIX it runs on the main thread at a safe
// point (the signal handler only records the signal); on Windows the
// console's handler thread runs it with the main thread suspended.
#include "job/interrupt.h"

#include <cstdio>
#include <vector>

#include "base/messages.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/tempfile.h"
#include "job/compdb.h"
#include "job/job.h"
#include "job/jobserver.h"
#include "job/progress.h"
#include "job/recipe.h"
#include "job/timings.h"
#include "platform/platform.h"
#include "rules/files.h"

namespace {

struct interrupt_state {
  int routine_signal = 0;  // the signal being handled, 0 when none
};
interrupt_state interrupts;

bool crash_report_verbose() { return debug_enabled(debug_verbose); }

void routine_entry(int signal, bool reached_children) { interrupt_routine(signal, reached_children); }

void terminate_children(int signal) {
  for (child_job* c = jobs.live_children; c; c = c->next_child)
    if (c->process != -1) os_terminate_tree(c->process, signal);
  if (jobs.shell_child != -1) os_terminate_tree(jobs.shell_child, signal);
}

}  // namespace

void install_crash_report() { os_install_crash_report(crash_report_verbose); }

void install_interrupt_handlers() {
  os_install_interrupt_handlers(routine_entry);
}

void check_interrupt() {
  if (!os_interrupt_pending()) return;
  bool reached_children = false;
  int signal = os_take_interrupt(reached_children);
  if (signal == 0) return;
  if (!jobs.fatal_signal_in_progress) interrupt_routine(signal, reached_children);
  // Already stopping: a repeated signal changes nothing, but a SIGTERM
  // ends the children that are still alive.
  if (signal == signal_terminate) terminate_children(signal_terminate);
}

void interrupt_routine(int signal, bool reached_children) {
  jobs.fatal_signal_in_progress = true;
  interrupts.routine_signal = signal;
  fflush(stdout);

  // What other processes of the tree wait on goes first.  The tokens our
  // children hold go back now: closing forgets them, and the children are
  // about to end.
  remove_stdin_makefile();
  close_output_lock();
  if (jobserver_in_use())
    for (unsigned held = jobs.held_tokens; held > 1; --held) release_token(false);
  close_jobserver();

  // A terminal's signal reached every child of our process group; one sent
  // to us alone is passed on.  SIGTERM always ends the children.
  if (signal == signal_terminate || !reached_children) terminate_children(signal);

  // The partial targets go now, while the children end.
  struct stopped_child {
    child_job* child;
    bool deleted;  // a target of it was deleted half-way through its recipe
  };
  std::vector<stopped_child> stopped;
  for (child_job* c = jobs.live_children; c; c = c->next_child) stopped.push_back({c, remove_job_targets(c)});
  // Nothing is freed while the routine runs, so the records stay valid.
  while (jobs.busy_job_slots > 0) reap_jobs(true, false);
  // A child that went on after its target was deleted has written the file
  // again, without its beginning; one that did not finish left it partial.
  for (const stopped_child& s : stopped) {
    if (!s.deleted && s.child->target_file->update_result == update_result_success) continue;
    s.child->targets_deleted = false;
    remove_job_targets(s.child);
  }

  remove_intermediate_files(true);
  close_build_trace();
  close_compdb();
  close_progress();
  fflush(stdout);
  fflush(stderr);
  os_end_by_signal(signal);
}

void finish_interrupt_if_any() {
  if (jobs.fatal_signal_in_progress) {
    // A fatal error inside the routine: what is done is done.
    fflush(stdout);
    fflush(stderr);
    os_end_by_signal(interrupts.routine_signal);
  }
  check_interrupt();
}
