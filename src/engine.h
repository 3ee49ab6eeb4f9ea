// The goal update engine: what is out of date, and driving the work.
#pragma once

#include "files.h"

extern int considered_pass;
extern dep_link* current_goal;
extern dep_link* makefile_goals;

// Updates a goal list; returns an update_result.
int update_goals(dep_link* goals);
int update_one_file(file_entry* file, unsigned depth);
// Records the outcome of a file whose recipe finished (or needed none).
void finish_file(file_entry* file);
void show_no_rule_error(file_entry* file);
void report_makefile_read_error();
// Implicit rule search for a file; true when a rule was found.  Until the
// pattern-rule search exists, none is found.
bool try_implicit_rule(file_entry* file, unsigned depth);
