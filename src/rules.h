// Rule lines: parsing them, choosing the default goal, and recording rules
// into the file table or the pattern-rule list.
#pragma once

#include <cstdint>

#include "assignment.h"
#include "files.h"
#include "names.h"


struct pending_rule {
  name_seq* targets = nullptr;
  bool grouped = false;
  bool double_colon = false;
  const char* static_pattern = nullptr;  // interned, or null
  char* prerequisites = nullptr;         // owned text, or null
  char* recipe = nullptr;                // collected lines, each ending in newline
  size_t recipe_length = 0;
  size_t recipe_capacity = 0;
  unsigned long recipe_first_line = 0;
  char recipe_prefix = '\t';
  source_loc where;  // the rule line
};

// Parses a rule line as read (line number in `where`); may start a pending
// rule.  Returns true when the line set no_targets_state.
bool parse_rule_line(char* line, const source_loc& where, bool may_set_default_goal,
                     pending_rule& rule);
void record_rule(pending_rule& rule);
void record_target_variable(name_seq* targets, char* definition, int origin,
                            const statement_modifiers& modifiers, const source_loc& where);
void note_rule_targets(name_seq* targets, bool may_set_default_goal);
