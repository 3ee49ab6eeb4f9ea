// The goal update engine: what is out of date, and driving the work.
#pragma once

#include "rules/files.h"

struct makefile_record;

// The number of the current pass over the goals; a file whose
// considered_pass equals it was visited in this pass already.
extern int considered_pass;
// The goal being worked on, for the no-rule diagnosis.
extern dep_link* current_goal;
// While the makefiles are remade: their records, whose saved read errors
// explain why a makefile that cannot be made was missing.  Null otherwise.
extern makefile_record* makefile_goals;

// Updates a goal list; returns an update_result (driver.h).  While the
// makefiles are remade (makefile_phase), the goals are their files, each
// link's flags holding the makefile's read flags, and `makefiles` is the
// list of their records.
int update_goals(dep_link* goals, makefile_record* makefiles = nullptr);
// Updates a file and the rest of its double-colon chain in this pass.
int update_one_file(file_entry* file, unsigned depth);
// Records the outcome of a file whose recipe finished (or needed none).
// A second call for a finished file changes nothing.
void finish_file(file_entry* file);
// "No rule to make target": fatal unless -k.
void show_no_rule_error(file_entry* file);
// Reports the saved read error of the makefile goal being worked on, once.
void report_makefile_read_error();
