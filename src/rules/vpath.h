// Directory search: VPATH, GPATH, vpath directives and -lNAME prerequisites.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "rules/file_time.h"

struct platform_traits;

// The vpath directive, recorded as the reader meets it.  Either argument
// may be null: no pattern clears every search path, no directories clears
// those of the pattern.
void vpath_directive(const char* pattern, const char* directories);
// Forgets the recorded directives and the search lists; the set-up of a
// fresh run (fuzzing).
void reset_vpath_lists();

// Builds the search lists once the makefiles are read: the vpath directives
// in the order they were read, then VPATH and GPATH.
void build_vpath_lists();

// Whether some vpath directive or VPATH has directories: without, a
// search finds nothing and callers on hot paths need not ask.
bool vpath_in_effect();

// Looks for `name` under the vpath directories whose pattern matches it,
// then under VPATH.  Returns the interned path found, or null.  `mtime`
// (when given) receives the found file's time, or file_time_unknown when
// it has to be looked up.  The indexes (when given) say which vpath record
// (VPATH counts as the one after the last record tried) and which of its
// directories answered; library search ranks hits by them.
const char* vpath_search(const char* name, file_time* mtime, unsigned* record_index = nullptr,
                         unsigned* directory_index = nullptr);

// -lNAME: the library found through the .LIBPATTERNS patterns, or null.
const char* library_search(const char* name, file_time* mtime);

// Whether the first `directory_length` characters of `path` are exactly a
// GPATH directory.
bool gpath_covers(const char* path, size_t directory_length);

// The search-paths section of the data base.
void print_vpath_section();

// The directories of a search list as they are kept: blanks and the list
// separators split, one trailing '/' goes (not from a drive root such as
// C:/), and "." and empty elements are dropped.
std::vector<std::string> split_search_directories(const char* text,
                                                  const platform_traits& traits);
