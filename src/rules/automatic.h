// The automatic variables of a file.
#pragma once

#include "rules/files.h"

// Defines $@ $% $* $< $^ $+ $? $| in the file's own variable set.  With no
// stem, the stem comes from the .SUFFIXES list and is kept as the file's.
void set_file_automatic_variables(file_entry* file, const char* stem);
