// Reading makefiles: finding them, the include search, and the statement
// reader that classifies every logical line.
#pragma once

#include <cstdint>
#include <vector>

#include "files.h"
#include "messages.h"

enum : uint32_t {
  read_no_default_goal = 0x1,
  read_included = 0x2,
  read_dont_care = 0x4,
  read_no_tilde = 0x8,
};

// One makefile that was read or tried, newest first.
struct makefile_record {
  makefile_record* next;
  file_entry* file;
  uint32_t read_flags;
  int read_error;  // the system error of a failed open; 0 when read
  source_loc named_at;  // the include directive that named it
};

extern makefile_record* makefile_list;
extern std::vector<const char*> include_search_dirs;

// Reads MAKEFILES, then the -f makefiles (rewritten in place to the names
// read) or the first default makefile.
makefile_record* read_makefiles(std::vector<const char*>& makefiles);
makefile_record* read_makefile(const char* name, uint32_t flags);
// Reads a writable text as makefile lines (eval, --eval).
void read_text_as_makefile(char* text, const source_loc* where);
void set_include_directories(const std::vector<const char*>& directories);
