// The automatic variables of a file, and the data-base form of a recipe.
#pragma once

#include "job/recipe.h"
#include "rules/files.h"

// Defines $@ $% $* $< $^ $+ $? $| in the file's own variable set.  With no
// stem, the stem comes from the .SUFFIXES list and is kept as the file's.
void set_file_automatic_variables(file_entry* file, const char* stem);
// Prints a recipe for the data base.
void print_recipe_text(const recipe_info* recipe);
