// Rule lines: parsing them, choosing the default goal, and recording rules
// into the file table or the pattern-rule list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rules/files.h"
#include "rules/names.h"
#include "vars/assignment.h"

// The rule whose recipe lines are still being collected.
struct pending_rule {
  name_seq* targets = nullptr;  // owned; null when no rule is pending
  bool grouped = false;         // &:
  bool double_colon = false;
  const char* static_pattern = nullptr;  // interned target pattern, or null
  const char* static_percent = nullptr;  // its unescaped '%'
  std::string prerequisites;             // expanded; split when the rule is recorded
  bool has_prerequisites = false;
  std::string recipe;  // collected lines, each ending in newline
  unsigned long recipe_first_line = 0;
  char recipe_prefix = '\t';  // the recipe prefix in force at the rule line
  source_loc where;           // the rule line

  void reset();
};

enum rule_word_kind {
  word_end = 1,
  word_static = 2,     // a word without references
  word_variable = 3,   // a word with $$, $x, $(...) or ${...}
  word_colon = 4,
  word_double_colon = 5,
  word_semicolon = 6,
  word_assignment = 7,  // = := ::= += ?= !=
  word_grouped_colon = 8,
  word_grouped_double_colon = 9,
};

struct rule_word {
  rule_word_kind kind;
  const char* start;
  size_t length;
};

// The next word of a rule line.  With drive letters on, "C:" inside a word
// does not end it.
rule_word scan_rule_word(const char* text, bool drive_letters);
// The ':' (or "&:") that separates targets in an expanded word; escaping
// backslashes are removed on the way.  Null when there is none.
char* find_target_separator(char* word, bool drive_letters);

// Parses a rule line as read; may start a pending rule or define target- or
// pattern-specific variables.  Returns true when the line had no targets
// (its recipe lines are then skipped).
bool parse_rule_line(char* line, const source_loc& where, bool may_set_default_goal,
                     pending_rule& rule);

// A line that can only be a rule, and a plain one: targets, one ':', then
// prerequisites, with no reference, comment, ';', '=', '&' or escape
// (backslash-newline pairs aside), and a first word that names no
// directive.  Most lines of generated dependency files are such lines;
// the statement reader hands them to parse_plain_rule_line, which does
// what parse_rule_line does for them (and answers as it does) without its
// rounds of expansion.
struct plain_rule_line {
  char* colon;     // the line's one ':'
  bool continued;  // it holds backslash-newline pairs
};
bool is_plain_rule_line(char* line, plain_rule_line& shape);
bool parse_plain_rule_line(char* line, const plain_rule_line& shape, const source_loc& where,
                           bool may_set_default_goal, pending_rule& rule);
// Records the rule into the file table or the pattern rules; resets it.
void record_rule(pending_rule& rule);
void record_target_variable(name_seq* targets, char* definition, int origin,
                            const statement_modifiers& modifiers, const source_loc& where);
// .POSIX, .SECONDEXPANSION, .ONESHELL and the choice of .DEFAULT_GOAL.
void note_rule_targets(name_seq* targets, bool may_set_default_goal);
