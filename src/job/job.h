// Job control: starting recipes as child processes within the job slots,
// reaping them, and reporting how they ended.
#pragma once

#include <cstdint>

struct file_entry;

extern unsigned busy_job_slots;
extern unsigned held_tokens;
extern unsigned long started_command_count;

// Starts the file's recipe (or queues it); may finish the file at once.
void launch_file_job(file_entry* file);
// Collects finished children; `block` waits for the first one; `err` is set
// while the program stops because of an error.
void reap_jobs(bool block, bool err);
void start_queued_jobs();
// The process of a running shell-function child, and how it ended (0
// running, 1 finished, -1 could not run).
extern long shell_child;
extern int shell_child_state;
