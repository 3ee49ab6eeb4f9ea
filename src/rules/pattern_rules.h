// Pattern rules: the record and the ordered list implicit search tries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "rules/files.h"
#include "rules/recipe_text.h"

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

// The rule list, in the order implicit search tries it, and what is known
// about it.
struct pattern_rule_state {
  pattern_rule* pattern_rules_head = nullptr;
  pattern_rule* pattern_rules_tail = nullptr;
  // Moves on whenever a rule joins or leaves the list, so that what implicit
  // search derives from the list knows when to derive it again.
  uint32_t pattern_rules_changes = 0;
  // The suffix list is .SUFFIXES's prerequisites; this is its longest entry,
  // set by convert_suffix_rules.
  size_t max_suffix_length = 0;
  // Limits implicit search sizes its work by, set by prepare_pattern_rules.
  unsigned num_pattern_rules = 0;
  unsigned most_pattern_targets = 0;
  unsigned most_pattern_prereqs = 0;  // .EXTRA_PREREQS included
  size_t longest_prereq_pattern = 0;
  // Rules whose target patterns are all one text, under that text, in list
  // order.  Only such rules can equal a new rule, so the search for an equal
  // rule stays cheap when makefiles hold thousands of pattern rules.
  std::unordered_map<std::string, std::vector<pattern_rule*>> rules_by_target;
  // The built-in rules' recipes.  Rules do not own recipes (converted suffix
  // rules share their file's), so these are kept for the life of the
  // program: made on first use, never destroyed.
  std::vector<recipe_info*>* builtin_recipes = nullptr;
};
extern pattern_rule_state pattern_rules;

// Appends the rule unless an equal one (same targets and prerequisites)
// exists: with `override` the old one is dropped, otherwise the new one is
// freed.  Returns whether the new rule was installed.
bool install_rule(pattern_rule* rule, bool override);
// `percents[i]` points at the '%' of `targets[i]`.
void add_pattern_rule(const char* const* targets, const char* const* percents, unsigned count,
                      bool terminal, dep_link* prerequisites, recipe_info* recipe, bool override);

// A one-target rule from a row of the built-in tables: the prerequisite
// text is split into patterns, and the recipe is built only when the rule
// is installed (an equal rule already in the list wins).
void install_builtin_pattern_rule(const char* target, const char* prerequisites,
                                  const char* recipe, bool terminal);

// Turns the suffix rules (".c", ".c.o") into pattern rules, once, after the
// special targets are applied and the built-in suffix rules installed.
void convert_suffix_rules();

// Once every rule is installed: computes the limits, appends the global
// .EXTRA_PREREQS to every rule, and reads the directories the rules'
// prerequisite patterns name ahead of the search.
void prepare_pattern_rules();

// The rule as the data base and the debug lines show it: "%.o: %.c".
const char* rule_text(pattern_rule* rule);
// The "# Implicit Rules" section of the data base.
void print_rules_section();
// Empties the list and the limits (for tests that build lists of their own,
// and the file table's reset).
void discard_pattern_rules();
