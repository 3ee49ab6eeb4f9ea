// The implicit rule search: the rule, if any, that can make a file.
#pragma once

#include "rules/files.h"

// Implicit rule search for a file; true when a rule was found.
bool try_implicit_rule(file_entry* file, unsigned depth);
