// Loadable extensions: the load directive's libraries, their setup
// functions, unloading for a rebuild, and the exported qel_* interface that
// the libraries call back into (declared in include/zunmake.h).
#pragma once

#include <string>

#include "base/messages.h"

// Loads the library `*name` names ("file" or "file(symbol)") and runs its
// setup function.  On return *name is the interned library file name.
// Answers 1 when the library was loaded and set up, 0 on failure (an error
// was reported unless `tolerate_failure`), -1 when it was loaded already.
int load_extension(const source_loc& where, const char** name, bool tolerate_failure);

// The setup function's name for a library loaded without one: the longest
// run of letters, digits and '_' at the start of the base name, followed by
// "_qel_setup".
std::string derived_setup_symbol(const char* file);

// Unloads a library before its recipe rebuilds it.  0 on success or when it
// is not loaded; non-zero (reported) on failure.
int unload_extension(const char* name);
