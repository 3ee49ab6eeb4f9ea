// Pattern rules: the record and the ordered list implicit search tries.
#pragma once

#include <cstdint>
#include <vector>

#include "files.h"
#include "recipe.h"

struct pattern_rule {
  pattern_rule* next;
  std::vector<const char*> targets;          // interned patterns, one '%' each
  std::vector<uint32_t> target_lengths;
  std::vector<const char*> target_suffixes;  // just past each target's '%'
  dep_link* prerequisites;                   // patterns, unresolved
  recipe_info* recipe;
  char* rule_text;  // printable form, built on first use
  uint16_t target_count;
  uint8_t terminal;  // double-colon: prerequisites must exist as they are
  uint8_t in_use;    // implicit search is inside this rule
};

extern pattern_rule* pattern_rules_head;
extern pattern_rule* pattern_rules_tail;

// Appends the rule unless an equal one (same targets and prerequisites)
// exists: with `override` the old one is dropped, otherwise the new one is
// freed.  Returns whether the new rule was installed.
bool install_rule(pattern_rule* rule, bool override);
// `percents[i]` points at the '%' of `targets[i]`.
void add_pattern_rule(const char* const* targets, const char* const* percents, unsigned count,
                      bool terminal, dep_link* prerequisites, recipe_info* recipe, bool override);
