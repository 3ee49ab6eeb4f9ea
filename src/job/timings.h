// The build trace (--timings=FILE): every recipe that ran a process, with
// its start, duration, process and job slot, plus the reading and the
// makefile phase of each process, in the trace-event JSON that Perfetto and
// chrome://tracing load.  The run asked for the trace owns the file: it
// empties it, writes the head, and closes the array at its exit; its
// sub-makes, handed the file by --timings-shared, append their events to it.
// Every event is one write at the file's end, so processes never cut into
// each other's events.
#pragma once

#include <cstdint>

// Microseconds since the epoch, the clock every process of the tree shares.
int64_t trace_clock_now();

// Opens the trace when one was asked for: in the start-up directory, before
// the run changes directory, so that a relative name means what the user
// meant; sub-makes are handed the absolute name.
void open_build_trace(const char* startup_directory);
// Whether this process writes events.
bool build_trace_open();
// A span of the run's own work ("reading makefiles", "remaking makefiles").
void trace_phase(const char* name, int64_t start);
// A recipe's first process started; returns the lane (job slot) it shows in.
int trace_recipe_started();
// The recipe that started at `start` in `lane` ended; `recursive` when it
// ran a sub-make (whose own recipes show in its process).
void trace_recipe_finished(const char* target, int64_t start, int lane, bool succeeded,
                           bool recursive);
// At the exit: the owner closes the array, so that the file is complete JSON.
void close_build_trace();
