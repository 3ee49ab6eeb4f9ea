// Preparing a file's recipe and handing it to job control.
#pragma once

#include <cstdint>

#include "base/messages.h"
#include "rules/recipe_text.h"

struct file_entry;
struct child_job;
struct update_mode;

// Cuts the recipe's text into lines and reads each line's prefix flags;
// does nothing when that was done before (or there is no recipe).
void split_recipe_lines(recipe_info* recipe);
// Runs the file's recipe through job control in the phase's mode, or
// finishes the file at once when the recipe holds nothing to run.
void run_file_recipe(file_entry* file, const update_mode& mode);
// Deletes a target its recipe changed but did not finish; `on_behalf_of`
// names the target whose recipe it was when that is another file.  True
// when the file was there to delete.
bool remove_target_file(file_entry* file, const char* on_behalf_of);
// Deletes the targets of a failed or interrupted child, once; true when
// some file was there to delete.
bool remove_job_targets(child_job* child);
