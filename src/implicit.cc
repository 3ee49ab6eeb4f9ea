// Implicit rule search: finding a pattern rule that can make a file that
// has no recipe of its own.
#include "engine.h"

// The pattern-rule search is not written yet, so no file finds a rule here:
// a file without a recipe is made only through .DEFAULT, or reported as
// having no rule.  The search replaces this file.
bool try_implicit_rule(file_entry*, unsigned) { return false; }
