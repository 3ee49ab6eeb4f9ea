// Recipes as stored by the reader and the built-in rules: the text of a
// rule's recipe and, once split, its lines with their prefix flags.
#pragma once

#include <cstdint>

#include "base/messages.h"

enum : uint8_t {
  line_recursive = 1,
  line_silent = 2,
  line_ignore_errors = 4,
};

struct recipe_info {
  source_loc source;  // first recipe line; offset = index of the line running
  char* text;         // the whole recipe, unexpanded, lines ending in newline
  char** lines;       // split once before first use; null until then
  uint8_t* line_flags;
  uint16_t line_count;
  char prefix_char;   // the recipe prefix in force when it was read
  bool any_recursive;
};

// Prints a recipe for the data base.
void print_recipe_text(const recipe_info* recipe);
