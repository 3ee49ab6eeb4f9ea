// Variable assignment: recognising the operators and applying them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/messages.h"
#include "vars/variables.h"

struct parsed_assignment {
  const char* name;  // start of the name in the text
  size_t name_length;
  const char* value;  // first non-blank byte after the operator
  int flavor;
};

// Recognises NAME OP VALUE; returns the position after the operator, or
// null when the text is not an assignment.
const char* parse_assignment(const char* text, parsed_assignment& out);

// Parses and applies an assignment; null when the text is not one.
var_entry* try_assignment(const source_loc* where, const char* text, int origin,
                          bool target_specific);
var_entry* apply_assignment(const source_loc* where, const char* name, size_t name_length,
                            const char* text, int origin, int flavor, bool target_specific);

enum : uint32_t {
  modifier_assignment = 0x1,
  modifier_define = 0x2,
  modifier_undefine = 0x4,
  modifier_override = 0x8,
  modifier_private = 0x10,
};

struct statement_modifiers {
  uint32_t flags = 0;
  int export_state = 0;  // 0 none, 1 export, 2 unexport
};

// Reads leading export/unexport/override/private/define/undefine words;
// returns the position of the assignment or of the define/undefine name.
char* parse_statement_modifiers(char* line, bool target_specific, statement_modifiers& out);
