// The variable store: variables, the sets and chains that hold them, and
// the start-up variables.
#pragma once

#include <cstdint>

#include "base/hash_table.h"
#include "base/messages.h"

enum variable_origin {
  origin_default = 0,
  origin_environment = 1,
  origin_file = 2,
  origin_environment_override = 3,
  origin_command_line = 4,
  origin_override = 5,
  origin_automatic = 6,
  origin_invalid = 7,
};

enum variable_flavor {
  flavor_invalid = 0,
  flavor_simple = 1,
  flavor_recursive = 2,
  flavor_immediate = 3,
  flavor_append = 4,
  flavor_conditional = 5,
  flavor_shell = 6,
  flavor_append_unexpanded = 7,
};

enum export_state {
  export_default = 0,
  export_yes = 1,
  export_no = 2,
  export_if_set = 3,
};

enum : uint32_t {
  var_recursive = 0x1,
  var_append = 0x2,
  var_conditional = 0x4,
  var_target_scoped = 0x8,
  var_special = 0x10,
  var_export_name_ok = 0x20,
  var_in_expansion = 0x40,
  var_private = 0x80,
  // Bits 8 to 22 count the self-references still allowed (see expand.cc).
  var_function_text = 0x800000,  // the value holds what function calls or a
                                 // shell produced, not only makefile text
};

struct var_entry {
  char* name;   // owned copy
  char* value;  // owned; unexpanded for recursive variables
  source_loc defined_at;
  uint32_t name_length;
  uint32_t flags;
  int flavor;
  int origin;
  int export_state;
  // What appending knows of `value` so that `+=` need not measure or copy
  // it: its length and the room allocated behind it.  Good only while
  // `value` is `measured_value`: whoever replaces `value` clears it (the
  // new copy may be allocated where the old one was).
  char* measured_value;
  size_t value_length;
  size_t value_capacity;
};

struct var_set {
  hash_table table;
  // One bit per last character (modulo 64) of the names ever put in the
  // set: a lookup passes a set without the bit at once, so names resolve
  // quickly through the deep chains of scopes that nested calls build.
  uint64_t last_chars = 0;
};

struct var_set_chain {
  var_set_chain* next;
  var_set* set;
  bool next_is_parent;
};

void init_variable_store();
// Frees every variable of the global set, of scopes left open and of the
// target patterns, and starts an empty store; the set-up of a fresh run (tests, fuzzing).
void reset_variable_store();
var_set* create_set(unsigned long size_hint);
var_entry* set_variable(const char* name, size_t length, const char* value, int origin,
                        bool recursive, var_set* set, const source_loc* where);
var_entry* find_variable(const char* name, size_t length);
// What set_variable does to an entry already in its set when the new value
// is the old one, a blank (unless the old one is empty) and `addition`; the
// value grows in place, in amortised constant time per appended byte.
var_entry* append_to_variable(var_entry* v, const char* addition, size_t addition_length,
                              int origin, bool recursive, const source_loc* where);
var_entry* find_variable_in_set(const char* name, size_t length, var_set* set);
void define_startup_variables();

// Convenience for NUL-terminated names in the global set.
var_entry* define_global(const char* name, const char* value, int origin, bool recursive);
var_entry* lookup_variable(const char* name);

const char* origin_text_for_data_base(int origin);
const char* origin_text_for_function(int origin);

// ---------------------------------------------------------------------------
// Scopes, file chains and pattern-specific variables.


struct pattern_specific_var {
  pattern_specific_var* next;
  const char* suffix;  // just past the '%' in target
  const char* target;  // the target pattern
  size_t pattern_length;
  var_entry variable;  // its flavor records the operator used
};

// The variable store: the global set, the chain that lookups walk, and the
// target-pattern variables.  reset_variable_store brings it back to this.
struct variable_store_state {
  var_set global_variables;
  // The end of every file's chain; open scopes of calls are swapped in
  // front of the global set here (see open_variable_scope).
  var_set_chain global_chain = {nullptr, &global_variables, false};
  var_set_chain* current_chain = &global_chain;
  // Counts names added to or removed from the global set, so that
  // .VARIABLES is rebuilt only when its list changed.
  unsigned long variable_changes = 0;
  unsigned long variables_snapshot = ~0ul;  // variable_changes when .VARIABLES was built
  bool environment_overrides = false;       // -e: the environment beats makefiles
  bool export_all_variables = false;  // .EXPORT_ALL_VARIABLES, or export alone
  // .RECIPEPREFIX's first character, or a tab: what starts a recipe line.
  char current_recipe_prefix = '\t';
  // Sorted by target pattern length.
  pattern_specific_var* pattern_var_list = nullptr;
  // The last entry of each pattern length below 256, where the next one of
  // that length goes.
  pattern_specific_var* last_pattern_var_of_length[256] = {};
};
extern variable_store_state variable_store;

var_set_chain* create_variable_set();
void open_variable_scope();
void close_variable_scope();
pattern_specific_var* add_pattern_var(const char* target, const char* percent);
pattern_specific_var* match_pattern_var(pattern_specific_var* previous, const char* name,
                                        size_t length);
void join_variable_chains(var_set_chain** destination, var_set_chain* source);
void discard_variable_set(var_set_chain* element);
// Frees the automatic variables in a file's own scope once its recipe has
// finished; its target-specific variables stay.
void release_automatic_variables(var_set_chain* own);
void remove_variable(const char* name, size_t length, int origin, var_set* set);

// Data-base printing.
void print_one_variable(const var_entry* variable, const char* prefix);
void print_variables_section();
