// Pattern rules: installing them in the list implicit search tries.
#include "pattern_rules.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "util.h"

pattern_rule* pattern_rules_head = nullptr;
pattern_rule* pattern_rules_tail = nullptr;

namespace {

// Rules whose target patterns are all one text, under that text, in list
// order.  Only such rules can equal a new rule, so the search for an equal
// rule stays cheap when makefiles hold thousands of pattern rules.
std::unordered_map<std::string, std::vector<pattern_rule*>> rules_by_target;

// The one text all targets share, or null when they differ.
const char* common_target(const pattern_rule* rule) {
  const char* first = rule->targets[0];
  for (const char* t : rule->targets)
    if (t != first && strcmp(t, first) != 0) return nullptr;
  return first;
}

bool same_prerequisites(const dep_link* a, const dep_link* b) {
  for (; a && b; a = a->next, b = b->next)
    if (strcmp(dep_name(a), dep_name(b)) != 0) return false;
  return !a && !b;
}

bool has_target(const pattern_rule* rule, const char* text) {
  for (const char* t : rule->targets)
    if (t == text || strcmp(t, text) == 0) return true;
  return false;
}

// An existing rule that a new one would repeat: one of the new rule's
// targets equals every target of the old one, and the prerequisites agree.
pattern_rule* find_equal_rule(const pattern_rule* rule) {
  if (const char* only = common_target(rule)) {
    auto found = rules_by_target.find(only);
    if (found == rules_by_target.end()) return nullptr;
    for (pattern_rule* r : found->second)
      if (same_prerequisites(rule->prerequisites, r->prerequisites)) return r;
    return nullptr;
  }
  for (pattern_rule* r = pattern_rules_head; r; r = r->next) {
    const char* shared = common_target(r);
    if (shared && has_target(rule, shared) &&
        same_prerequisites(rule->prerequisites, r->prerequisites))
      return r;
  }
  return nullptr;
}

void free_rule(pattern_rule* rule) {
  free_dep_list(rule->prerequisites);
  free(rule->rule_text);
  delete rule;
}

void unlink_rule(pattern_rule* rule) {
  pattern_rule* previous = nullptr;
  for (pattern_rule* r = pattern_rules_head; r != rule; r = r->next) previous = r;
  (previous ? previous->next : pattern_rules_head) = rule->next;
  if (pattern_rules_tail == rule) pattern_rules_tail = previous;
  if (const char* shared = common_target(rule)) {
    std::vector<pattern_rule*>& same = rules_by_target[shared];
    for (auto it = same.begin(); it != same.end(); ++it) {
      if (*it == rule) {
        same.erase(it);
        break;
      }
    }
  }
}

void append_rule(pattern_rule* rule) {
  (pattern_rules_tail ? pattern_rules_tail->next : pattern_rules_head) = rule;
  pattern_rules_tail = rule;
  if (const char* shared = common_target(rule)) rules_by_target[shared].push_back(rule);
}

}  // namespace

bool install_rule(pattern_rule* rule, bool override) {
  rule->terminal = 0;
  rule->in_use = 0;
  rule->next = nullptr;
  if (pattern_rule* old = find_equal_rule(rule)) {
    if (!override) {
      free_rule(rule);
      return false;
    }
    unlink_rule(old);
    free_rule(old);
  }
  append_rule(rule);
  return true;
}

void add_pattern_rule(const char* const* targets, const char* const* percents, unsigned count,
                      bool terminal, dep_link* prerequisites, recipe_info* recipe, bool override) {
  pattern_rule* rule = new pattern_rule{};
  for (unsigned i = 0; i < count; ++i) {
    rule->targets.push_back(targets[i]);
    rule->target_lengths.push_back(static_cast<uint32_t>(strlen(targets[i])));
    rule->target_suffixes.push_back(percents[i] + 1);
  }
  rule->target_count = static_cast<uint16_t>(count);
  rule->prerequisites = prerequisites;
  rule->recipe = recipe;
  // Installing clears the mark; it is set only on a rule that was kept.
  if (install_rule(rule, override)) rule->terminal = terminal ? 1 : 0;
}
