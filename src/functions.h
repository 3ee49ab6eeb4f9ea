// The function table and the built-in functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Built-in implementation: appends to `out`.
using builtin_function = void (*)(std::string& out, char** arguments, const char* name);
// Added (extension) implementation: returns an allocated text or null.
using added_function = char* (*)(const char* name, unsigned int argc, char** argv);

struct function_entry {
  builtin_function builtin;
  added_function added;
  const char* name;  // interned
  uint8_t name_length;
  uint8_t min_args;
  uint8_t max_args;  // 0: no limit; the last argument takes the rest
  bool expand_args;
  bool returns_text;
  bool changes_files;
};

void init_function_table();
// At "$(" or "${": when the text after the bracket names a function, runs
// the call, appends its result and returns true with *closer at the call's
// closing bracket.  `end` is the end of the text being expanded.
bool call_function_if_any(std::string& out, const char* bracket, const char* end,
                          const char** closer);
const function_entry* find_function_entry(const char* name);
void invoke_function(std::string& out, unsigned argc, char** arguments,
                     const function_entry* entry);
void add_function_definition(const char* name, unsigned min_args, unsigned max_args,
                             unsigned flags, added_function implementation);
// The engine of patsubst and substitution references.  The percent
// arguments point just after the first unquoted '%', or are null.
void substitute_pattern(std::string& out, const char* text, const char* pattern,
                        const char* replacement, const char* pattern_percent,
                        const char* replacement_percent);
void substitute_text(std::string& out, const char* text, const char* from, const char* to,
                     size_t from_length, size_t to_length, bool by_word);
bool word_matches_pattern(const char* pattern, const char* percent, const char* word);
