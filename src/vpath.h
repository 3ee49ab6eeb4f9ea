// Directory search: VPATH, GPATH, vpath directives and -lNAME prerequisites.
#pragma once

#include <cstdint>
#include <string>

// Builds the search lists from the recorded vpath directives and VPATH.
void build_vpath_lists();
// A path under a search directory where `file` exists, or empty.  `mtime`
// receives its time when asked.
std::string vpath_search(const char* file, uint64_t* mtime);
// -lNAME: the library found through .LIBPATTERNS and the search, or empty.
std::string library_search(const char* name, uint64_t* mtime);
// Whether a directory lies on GPATH.
bool gpath_search(const char* directory);
void print_vpath_section();
