// The expansion engine: variable references, substitution references and
// function calls turned into plain text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "vars/variables.h"


// Rule lines split at the first ';' their expansion yields, but a ';' that
// stands in a file name (a $(wildcard) or $(shell) result) must never start
// a recipe.  While a guard is alive, the ';' in text that a function call
// adds to the expansion, or that a reference to a variable holding function
// results (var_function_text) adds, is guarded; only a ';' from makefile
// text itself (a variable written "; recipe") stays.  The guarded expansion
// is written in an escaped form (a guarded ';' is a pair of other bytes, and
// the escape byte of the text itself is doubled), so no byte of a makefile
// changes meaning and the line's scanners see no ';' where a guarded one
// stands.  The reader turns the escaped text back with
// restore_guarded_semicolons once it has split the line.
struct semicolon_guard {
  semicolon_guard();
  ~semicolon_guard();
  semicolon_guard(const semicolon_guard&) = delete;
  semicolon_guard& operator=(const semicolon_guard&) = delete;
  bool saved;
};
void restore_guarded_semicolons(std::string& text);
// A call or reference nested in a long text would scan the rest of that
// text for its closer (and a call for its commas), and so would every one
// nested in it: deep nesting would cost the square of the text.  While the
// text of a call's arguments or of a computed variable name expands where it
// stands, a nested_text_scope names it; when something nested in a long
// such text asks, one pass over it records for every bracket its closer and
// the commas at its own depth (for each kind of bracket, since a reference
// counts only its own kind), and whatever is nested anywhere inside reads
// them from the table while the scope lasts.  The text cannot change
// meanwhile: the expansion is reading it.
constexpr uint32_t no_offset = UINT32_MAX;
struct bracket_table {
  const char* begin = nullptr;
  const char* end = nullptr;
  // Per offset of an opening bracket: the offset of its closer.
  std::vector<uint32_t> closer;
  // Per kind ('(' then '{'): at an opening bracket's offset its first comma,
  // at a comma's offset the next comma of the same bracket.
  std::vector<uint32_t> comma[2];

  bool covers(const char* p) const { return p >= begin && p < end; }
};
struct nested_text_scope {
  nested_text_scope(const char* begin, const char* end);
  ~nested_text_scope();
  nested_text_scope(const nested_text_scope&) = delete;
  nested_text_scope& operator=(const nested_text_scope&) = delete;

  const char* begin;
  const char* end;
  nested_text_scope* outer;
  std::unique_ptr<bracket_table> table;  // made for this text, when asked
  const bracket_table* outer_table;
};
// The table that answers for the bracket at `bracket`, made now for the
// text around it when that is long; null when the caller scans for itself.
const bracket_table* bracket_table_for(const char* bracket);

// The state of the expansions in progress.
struct expansion_state {
  // Where located messages point: the makefile line being read, the
  // variable being expanded, or the recipe being run; null otherwise.
  const source_loc* message_location = nullptr;
  // Where the engine's fatal errors point.
  const source_loc* error_location = nullptr;
  // Raised while a child environment is built without a file.
  unsigned shell_environment_depth = 0;
  // Every endless recursion of variables, call or eval nests expansions;
  // this bound stops it with a message long before the stack runs out, and
  // is far deeper than any real makefile goes.
  unsigned max_expansion_depth = 10000;
  unsigned expansion_depth = 0;  // the expansions nested now
  // Counts function calls and references to var_function_text variables,
  // so an assignment can tell whether its value holds function results.
  unsigned long function_text_count = 0;
  bool semicolons_guarded = false;  // see semicolon_guard
  // The texts of the calls and computed names being expanded, innermost
  // first, and the bracket table that answers for the innermost one that
  // has one.
  nested_text_scope* innermost_text = nullptr;
  const bracket_table* active_bracket_table = nullptr;
  // The numbered variables the active calls have defined; an inner call
  // blanks the ones it does not set, so it never sees an outer call's $(2).
  unsigned call_argument_depth = 0;
};
extern expansion_state expansion;

// Appends the expansion of the first `length` bytes of `text` (all of it
// for npos) to `out`.
void expand_into(std::string& out, const char* text, size_t length = std::string::npos);
std::string expand_text(const char* text);
std::string expand_span(const char* start, const char* end);
// Expands text that stays as it is until the expansion is done with it (an
// argument of the call being run), without copying it first.
std::string expand_view(std::string_view text);
void insert_variable_value(std::string& out, const char* name, size_t length);
// With `scope` (a file's chain), that chain is in force while it expands;
// `in_place_of_value`, when given, is expanded as if it were the value.
std::string expand_variable_value(var_entry* variable, var_set_chain* scope,
                                  const char* in_place_of_value = nullptr);
std::string expand_appended_value(var_entry* variable);
// Warns about a reference to an undefined variable when asked to.
void report_undefined_reference(const char* name, size_t length);
