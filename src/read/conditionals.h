// Conditional directives (ifdef, ifndef, ifeq, ifneq, else, endif) and
// define blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/messages.h"
#include "vars/variables.h"

struct line_source;

enum : uint8_t {
  branch_taken = 0,      // the current branch is being read
  branch_not_yet = 1,    // the condition was false; a later else may be taken
  branch_done = 2,       // a branch was taken earlier; the rest are skipped
};

// The open conditionals of one makefile or eval text.
struct conditional_stack {
  std::vector<uint8_t> branch_state;  // one per level
  std::vector<uint8_t> seen_else;     // a plain else was seen at that level
  size_t levels_skipping = 0;         // levels whose branch_state is not branch_taken
};

struct conditionals_state {
  // The makefiles read from the top share this stack; an included makefile
  // and an eval text get one of their own while they are read.
  conditional_stack top_level_conditionals;
  // The stack in force.  Points into this record: the record is never
  // copied, and whatever resets it points this back at its own stack.
  conditional_stack* current_conditionals = &top_level_conditionals;
};
extern conditionals_state conditionals;

// `line` starts at the first word, `word_length` long.  Returns -2 when the
// word is no conditional keyword, -1 for a syntax error, otherwise 1 when
// lines are now being skipped and 0 when they are read.
int handle_conditional(const char* line, size_t word_length, const source_loc* where);

// Reads the lines of a define block up to its endef and defines the
// variable; `text` is what follows the define keyword.
var_entry* read_define_block(const char* text, int origin, line_source& source);
