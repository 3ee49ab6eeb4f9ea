// A file's variables: its own target-specific set, the pattern-specific
// values that match its name, and the chain of scopes it sees.
#pragma once

#include <cstddef>
#include <string>

struct file_entry;
struct var_entry;

// Gives the file its own set and links it to the scopes it inherits (the
// file that needs it, or the double-colon head, then the global set); once
// reading is over, the pattern-specific values matching its name join too.
void prepare_file_variables(file_entry* file, bool reading);
var_entry* find_variable_for_file(const char* name, size_t length, file_entry* file);
// Expands with the file's variable chain in force (prepared by the caller).
std::string expand_text_for_file(const char* text, file_entry* file);

// Data-base printing.
void print_target_specific_variables(const file_entry* file);
void print_file_automatic_variables(const file_entry* file);
