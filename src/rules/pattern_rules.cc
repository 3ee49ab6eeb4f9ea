// Pattern rules: installing them in the list implicit search tries.
#include "rules/pattern_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/strcache.h"
#include "base/util.h"
#include "rules/dircache.h"
#include "rules/names.h"
#include "rules/recipe_text.h"
#include "vars/expand.h"
#include "vars/variables.h"

// Keeps the ordered list of pattern rules for implicit search, along with an index of the rules
// whose targets all share one text. Rules from add_pattern_rule, from the built-in tables and from
// the suffix list all pass through install_rule, which looks for an equal rule before appending.
// Once the list is complete, prepare_pattern_rules measures it and attaches the global extra
// prerequisites, so installing has to be over by then. A rule owns its prerequisite list and
// printable text but not its recipe, which other rules may share. The printing functions read the
// same list, and discard_pattern_rules empties it.
pattern_rule_state pattern_rules;

namespace {

// The one text all targets share, or null when they differ.
const char* common_target(const pattern_rule* rule) {
  // The rule must have at least one target, since the first is read unchecked. The pointer test
  // saves a strcmp when both are the same interned string.
  const char* first = rule->targets[0];
  for (const char* t : rule->targets)
    if (t != first && strcmp(t, first) != 0) return nullptr;
  return first;
}

// Compares names pairwise and in order, so "a b" and "b a" differ, while flags such as order-only
// take no part. The last test rejects a list that is only the beginning of the other; two empty
// lists are equal.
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
    // Uses find rather than the index operator so that a mere lookup leaves no empty bucket
    // behind.
    auto found = pattern_rules.rules_by_target.find(only);
    if (found == pattern_rules.rules_by_target.end()) return nullptr;
    for (pattern_rule* r : found->second)
      if (same_prerequisites(rule->prerequisites, r->prerequisites)) return r;
    return nullptr;
  }
  // The new rule's targets differ, so any one of them may be an old rule's common text. A new
  // "%.tab.c %.tab.h: %.y" repeats an old "%.tab.h: %.y", for example, but an old rule with
  // differing targets is never matched.
  for (pattern_rule* r = pattern_rules.pattern_rules_head; r; r = r->next) {
    const char* shared = common_target(r);
    if (shared && has_target(rule, shared) &&
        same_prerequisites(rule->prerequisites, r->prerequisites))
      return r;
  }
  return nullptr;
}

// Target names are interned and the recipe may be shared, so neither is freed here. The rule must
// be off the list by now, or never have joined it.
void free_rule(pattern_rule* rule) {
  free_dep_list(rule->prerequisites);
  free(rule->rule_text);
  delete rule;
}

// The rule must be on the list, because the walk has no test for the end. Its targets must be as
// they were when it was appended, or its index bucket would not be found again.
void unlink_rule(pattern_rule* rule) {
  ++pattern_rules.pattern_rules_changes;
  pattern_rule* previous = nullptr;
  for (pattern_rule* r = pattern_rules.pattern_rules_head; r != rule; r = r->next) previous = r;
  (previous ? previous->next : pattern_rules.pattern_rules_head) = rule->next;
  // Removing the only rule leaves previous null, so head and tail both become null, which is what
  // append_rule takes for an empty list.
  if (pattern_rules.pattern_rules_tail == rule) pattern_rules.pattern_rules_tail = previous;
  if (const char* shared = common_target(rule)) {
    std::vector<pattern_rule*>& same = pattern_rules.rules_by_target[shared];
    for (auto it = same.begin(); it != same.end(); ++it) {
      // Erasing invalidates the iterator, so the loop must stop here; append_rule enters a rule in
      // its bucket just once.
      if (*it == rule) {
        same.erase(it);
        break;
      }
    }
  }
}

// Relies on the rule's next being null already, as install_rule leaves it; a stale link would run
// the list on past its tail.
void append_rule(pattern_rule* rule) {
  ++pattern_rules.pattern_rules_changes;
  (pattern_rules.pattern_rules_tail ? pattern_rules.pattern_rules_tail->next
                                     : pattern_rules.pattern_rules_head) = rule;
  pattern_rules.pattern_rules_tail = rule;
  if (const char* shared = common_target(rule))
    pattern_rules.rules_by_target[shared].push_back(rule);
}

}  // namespace

// Takes over the rule either way: after false it has been freed and the caller must not touch it.
// A rule that replaces an old one goes to the end of the list, not to the old one's place, so it
// is tried later than the old one was.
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

// Takes over the prerequisite list, which goes with the rule if it is refused. The target pointers
// are stored as given, so the strings must outlive the rule.
void add_pattern_rule(const char* const* targets, const char* const* percents, unsigned count,
                      bool terminal, dep_link* prerequisites, recipe_info* recipe, bool override) {
  pattern_rule* rule = new pattern_rule{};
  for (unsigned i = 0; i < count; ++i) {
    rule->targets.push_back(targets[i]);
    rule->target_lengths.push_back(static_cast<uint32_t>(strlen(targets[i])));
    // Points into the target text instead of copying it: for "lib%.a" the suffix is ".a".
    rule->target_suffixes.push_back(percents[i] + 1);
  }
  rule->target_count = static_cast<uint16_t>(count);
  rule->prerequisites = prerequisites;
  rule->recipe = recipe;
  // Installing clears the mark; it is set only on a rule that was kept.
  if (install_rule(rule, override)) rule->terminal = terminal ? 1 : 0;
}

void install_builtin_pattern_rule(const char* target, const char* prerequisites,
                                  const char* recipe, bool terminal) {
  pattern_rule* rule = new pattern_rule{};
  const char* interned = strcache_intern(target);
  rule->targets.push_back(interned);
  rule->target_lengths.push_back(static_cast<uint32_t>(strlen(interned)));
  // The target must contain a '%', since the result of strchr is used unchecked. The suffix has to
  // point into the interned text, which stays when the argument may not.
  rule->target_suffixes.push_back(strchr(interned, '%') + 1);
  rule->target_count = 1;
  // Splitting writes into its text, so it works on a copy of the constant argument.
  std::string text = prerequisites;
  char* cursor = text.data();
  rule->prerequisites =
      reinterpret_cast<dep_link*>(split_names(&cursor, sizeof(dep_link), 0, nullptr, 0));
  if (!install_rule(rule, false)) return;
  rule->terminal = terminal ? 1 : 0;
  auto* built = static_cast<recipe_info*>(checked_zero_alloc(sizeof(recipe_info)));
  built->text = checked_strdup(recipe);
  built->prefix_char = '\t';
  rule->recipe = built;
  if (!pattern_rules.builtin_recipes)
    pattern_rules.builtin_recipes = new std::vector<recipe_info*>;
  pattern_rules.builtin_recipes->push_back(built);
}

// ---------------------------------------------------------------------------
// Suffix rules.

namespace {

// One pattern rule from a suffix rule.  No target suffix means the archive
// member form "(%.o)"; an empty one means the match-anything target "%".
void suffix_rule_to_pattern(const char* target_suffix, const char* source_suffix,
                            recipe_info* recipe) {
  // Suffixes ".o" and ".c" give "%.o: %.c", an empty target suffix with ".c" gives "%: %.c", and a
  // null one gives "(%.o): %.c". A null source suffix leaves the rule without prerequisites.
  std::string target = target_suffix ? std::string("%") + target_suffix : std::string("(%.o)");
  const char* interned = strcache_intern(target.c_str());
  const char* percent = strchr(interned, '%');
  dep_link* prerequisite = nullptr;
  if (source_suffix) {
    prerequisite = new_dep_link();
    prerequisite->name = strcache_intern((std::string("%") + source_suffix).c_str());
  }
  add_pattern_rule(&interned, &percent, 1, false, prerequisite, recipe, false);
}

// Prerequisites written on a suffix rule; .EXTRA_PREREQS added to every
// target are not the makefile author's doing.
bool has_written_prerequisites(const file_entry* f) {
  for (const dep_link* d = f->prerequisites; d; d = d->next)
    if (!(d->flags & dep_extra_prerequisite)) return true;
  return false;
}

}  // namespace

void convert_suffix_rules() {
  const dep_link* suffixes = files.suffixes_entry ? files.suffixes_entry->prerequisites : nullptr;
  pattern_rules.max_suffix_length = 0;
  for (const dep_link* s = suffixes; s; s = s->next)
    pattern_rules.max_suffix_length =
        std::max(pattern_rules.max_suffix_length, strlen(dep_name(s)));

  std::string pair;
  for (const dep_link* s = suffixes; s; s = s->next) {
    const char* source = dep_name(s);
    // Knowing the suffix keeps match-anything rules away from such files.
    suffix_rule_to_pattern(source, nullptr, nullptr);

    const file_entry* single = find_file_entry(source);
    if (single && single->recipe) suffix_rule_to_pattern("", source, single->recipe);

    // Tries each ordered pair, so ".c" and ".o" look up both ".c.o" and ".o.c". Comparing the
    // texts also skips a suffix that is listed twice.
    for (const dep_link* t = suffixes; t; t = t->next) {
      const char* target = dep_name(t);
      if (t == s || strcmp(target, source) == 0) continue;
      pair.assign(source).append(target);
      const file_entry* f = find_file_entry(pair.c_str());
      if (!f || !f->recipe) continue;
      if (has_written_prerequisites(f)) {
        // In POSIX mode such a file is not taken as a suffix rule at all; otherwise the rule is
        // converted and its prerequisites are dropped with a warning.
        if (run.posix_mode) continue;
        report_error(&f->recipe->source, "warning: ignoring prerequisites on suffix rule definition");
      }
      // A ".c.a" rule becomes two rules sharing one recipe: "(%.o): %.c" here and "%.a: %.c"
      // below.
      if (strcmp(target, ".a") == 0) suffix_rule_to_pattern(nullptr, source, f->recipe);
      suffix_rule_to_pattern(target, source, f->recipe);
    }
  }
}

// ---------------------------------------------------------------------------
// Preparing the list for implicit search.

void prepare_pattern_rules() {
  dep_link* extras = nullptr;
  unsigned extra_count = 0;
  pattern_rules.longest_prereq_pattern = 0;
  if (var_entry* v = find_variable_in_set(".EXTRA_PREREQS", 14, &variable_store.global_variables)) {
    std::string text = (v->flags & (var_recursive | var_append)) ? expand_variable_value(v, nullptr)
                                                                 : std::string(v->value);
    extras = parse_prerequisites(text.data());
    for (dep_link* d = extras; d; d = d->next) {
      file_entry* f = find_file_entry(d->name);
      d->file = f ? f : add_file_entry(d->name);
      // From here on the link names its file entry, so the length below is read from the file.
      d->name = nullptr;
      d->flags |= dep_extra_prerequisite;
      pattern_rules.longest_prereq_pattern =
          std::max(pattern_rules.longest_prereq_pattern, strlen(d->file->name));
      ++extra_count;
    }
  }

  pattern_rules.num_pattern_rules = 0;
  pattern_rules.most_pattern_targets = 0;
  unsigned most_own = 0;
  std::string directory;
  for (pattern_rule* rule = pattern_rules.pattern_rules_head; rule; rule = rule->next) {
    ++pattern_rules.num_pattern_rules;
    pattern_rules.most_pattern_targets =
        std::max<unsigned>(pattern_rules.most_pattern_targets, rule->target_count);
    unsigned count = 0;
    // Ends at the last link's next field or, without prerequisites, at the rule's own field, so
    // the extras attach the same way in both cases. Each run attaches them anew, so a list should
    // be prepared once.
    dep_link** tail = &rule->prerequisites;
    for (dep_link* d = rule->prerequisites; d; d = d->next) {
      ++count;
      tail = &d->next;
      const char* name = dep_name(d);
      size_t length = strlen(name);
      // For example, "%/%.o" has 5 characters and two '%', so it counts as 13.
      if (d->flags & dep_needs_second_expansion) {
        // Each '%' reaches the expansion as a longer reference.
        for (const char* p = name; (p = strchr(p, '%')); ++p) length += 4;
      } else if (const char* percent = strchr(name, '%')) {
        // Reading the directory now, once, spares the search the question
        // for every file it tries.
        const char* slash = find_last_byte(name, '/', size_t(percent - name));
        if (slash) {
          // "src/%.c" gives "src"; in "/%.c" the slash comes first, so "/" is kept rather than an
          // empty name. The answer of the call below is dropped, as only the reading matters.
          directory.assign(name, slash == name ? 1 : size_t(slash - name));
          dir_file_exists(directory.c_str(), "");
        }
      }
      pattern_rules.longest_prereq_pattern = std::max(pattern_rules.longest_prereq_pattern, length);
    }
    most_own = std::max(most_own, count);
    // A rule without a recipe makes nothing: it only cancels a rule or
    // marks a suffix as known, and extra prerequisites would change which
    // of the two it is.
    if (rule->recipe && extras) {
      *tail = duplicate_dep_list(extras);
      // The printable text shows them too.
      free(rule->rule_text);
      rule->rule_text = nullptr;
    }
  }
  // An upper bound: rules without a recipe get no extras but may still have the most prerequisites
  // of their own. Three own and two extra give 5.
  pattern_rules.most_pattern_prereqs = most_own + extra_count;
  // The rules hold duplicates, so the list they were copied from can go.
  free_dep_list(extras);
}

// ---------------------------------------------------------------------------
// Printing.

const char* rule_text(pattern_rule* rule) {
  // The text is kept after the first call, so code that changes the rule afterwards must free it
  // and set it to null, as prepare_pattern_rules does.
  if (rule->rule_text) return rule->rule_text;
  std::string text;
  for (unsigned i = 0; i < rule->target_count; ++i) {
    if (i) text += ' ';
    text += rule->targets[i];
  }
  text += rule->terminal ? "::" : ":";
  // Two passes put the order-only prerequisites behind a single '|', wherever they stand in the
  // list: "%.o: %.c | dir".
  for (const dep_link* d = rule->prerequisites; d; d = d->next) {
    if (d->flags & dep_order_only) continue;
    if (d->flags & dep_wait_before) text += " .WAIT";
    text += ' ';
    text += dep_name(d);
  }
  bool first_order_only = true;
  for (const dep_link* d = rule->prerequisites; d; d = d->next) {
    if (!(d->flags & dep_order_only)) continue;
    text += first_order_only ? " | " : " ";
    first_order_only = false;
    if (d->flags & dep_wait_before) text += ".WAIT ";
    text += dep_name(d);
  }
  rule->rule_text = checked_strdup(text.c_str());
  return rule->rule_text;
}

void print_rules_section() {
  puts("\n# Implicit Rules");
  unsigned rules = 0;
  unsigned terminal = 0;
  for (pattern_rule* rule = pattern_rules.pattern_rules_head; rule; rule = rule->next) {
    printf("\n%s\n", rule_text(rule));
    if (rule->recipe) print_recipe_text(rule->recipe);
    ++rules;
    if (rule->terminal) ++terminal;
  }
  if (rules)
    printf("\n# %u implicit rules, %u (%.1f%%) terminal.", rules, terminal,
           double(terminal) * 100.0 / double(rules));
  else
    puts("\n# No implicit rules.");
  // The count is zero until prepare_pattern_rules has run, and then there is nothing to compare.
  // Afterwards a mismatch means the list changed since it was measured.
  if (pattern_rules.num_pattern_rules && pattern_rules.num_pattern_rules != rules)
    report_fatal(nullptr, "BUG: num_pattern_rules is wrong!  %u != %u",
                 pattern_rules.num_pattern_rules, rules);
}

void discard_pattern_rules() {
  while (pattern_rule* rule = pattern_rules.pattern_rules_head) {
    // The head moves on first, because the next pointer is gone once the rule is freed.
    pattern_rules.pattern_rules_head = rule->next;
    free_rule(rule);
  }
  // All else starts afresh, but the change count only moves on, so that
  // nothing derived from an earlier list passes for this one's, and the
  // built-in recipes stay kept.
  pattern_rule_state fresh;
  fresh.pattern_rules_changes = pattern_rules.pattern_rules_changes + 1;
  fresh.builtin_recipes = pattern_rules.builtin_recipes;
  pattern_rules = std::move(fresh);
}
