// The function table and the built-in functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "platform/platform.h"

// Built-in implementation: appends to `out`.  The argument array ends with
// a null pointer, so functions with optional arguments can see how many came.
using builtin_function = void (*)(std::string& out, char** arguments, const char* name);
// A built-in that expands its arguments itself (if, or, and, foreach, let,
// intcmp) reads them where they stand in the text being expanded: a view per
// argument, `count` of them.
using lazy_builtin_function = void (*)(std::string& out, const std::string_view* arguments,
                                       unsigned count, const char* name);
// Added (extension) implementation: returns an allocated text or null.
using added_function = char* (*)(const char* name, unsigned int argc, char** argv);

struct function_entry {
  builtin_function builtin;  // null for added functions and lazy built-ins
  lazy_builtin_function lazy;  // the built-ins that expand their own arguments
  added_function added;      // null for built-ins
  const char* name;          // interned
  uint8_t name_length;
  uint8_t min_args;
  uint8_t max_args;  // 0: no limit; the last argument takes the rest
  bool expand_args;
  bool returns_text;
  bool changes_files;
  bool library_unloaded;  // added by a library that is unloaded to be remade
};

void init_function_table();
// At "$(" or "${": when the text after the bracket names a function, runs
// the call, appends its result and returns true with *closer at the call's
// closing bracket.  `end` is the end of the text being expanded.
bool call_function_if_any(std::string& out, const char* bracket, const char* end,
                          const char** closer);
// The entry for a name that runs to white space or the end of the text.
const function_entry* find_function_entry(const char* name);
// `arguments` holds argc texts followed by a null pointer.
void invoke_function(std::string& out, unsigned argc, char** arguments,
                     const function_entry* entry);
// Flag bit 1 of `flags`: pass the arguments unexpanded.
void add_function_definition(const char* name, unsigned min_args, unsigned max_args,
                             unsigned flags, added_function implementation);
// Marks the added function `name`, when `implementation` is still the one
// it calls, as belonging to a library that was unloaded: calling it is then
// an error instead of a jump into unmapped code.
void mark_added_function_unloaded(const char* name, added_function implementation);
// The engine of patsubst and substitution references.  The percent
// arguments point just after the first unquoted '%', or are null.
void substitute_pattern(std::string& out, const char* text, const char* pattern,
                        const char* replacement, const char* pattern_percent,
                        const char* replacement_percent);
void substitute_text(std::string& out, const char* text, const char* from, const char* to,
                     size_t from_length, size_t to_length, bool by_word);
// Whether `word` matches `pattern`.  `percent` points at the pattern's
// unquoted '%' (escapes already removed), or is null for a literal pattern.
bool word_matches_pattern(const char* pattern, const char* percent, const char* word);

// The name rules (drive letters, '\\' as a separator) that dir, notdir,
// suffix, basename, abspath and realpath follow: the host's unless a test
// chooses others; null goes back to the host's.
void use_function_name_traits(const platform_traits* traits);
const platform_traits& function_name_traits();

// Where the fatal errors of calls point: the definition of the variable
// being expanded, else the line being read.
const source_loc* function_error_location();
