// The goal update engine: what is out of date, and driving the work.
#pragma once

#include "job/job.h"
#include "rules/files.h"

struct makefile_record;

// Updates a goal list in the phase's mode; returns an update_result.  While
// the makefiles are remade (makefile_phase), the goals are their files, each
// link's flags holding the makefile's read flags, and `makefiles` is the
// list of their records; a makefile not asked for on the command line is
// then made for real whatever the mode says.
int update_goals(dep_link* goals, const update_mode& mode, makefile_record* makefiles = nullptr);
// Records the outcome of a file whose recipe finished (or needed none) in
// the mode the recipe ran in.  A second call for a finished file changes
// nothing.
void finish_file(file_entry* file, const update_mode& mode);
// "No rule to make target": fatal unless -k.
void show_no_rule_error(file_entry* file);
// Reports the saved read error of the makefile goal being worked on, once.
void report_makefile_read_error();
