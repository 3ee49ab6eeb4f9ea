// The automatic variables of a file.
#include "rules/automatic.h"
#include "rules/file_variables.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/settings.h"
#include "base/strcache.h"
#include "rules/archive_names.h"
#include "rules/files.h"
#include "vars/variables.h"

namespace {

// Fills in a file's automatic variables from its name, stem and prerequisite list. The target and
// stem come first, then the first prerequisite and the list with duplicates, and last the lists
// without duplicates. The order matters, because the pass before those last lists changes flags on
// the links themselves. Every value is stored as a simple variable, so its text is not expanded
// again.
void define_automatic(var_set* set, const char* name, const std::string& value) {
  var_entry* v = set_variable(name, 1, value.c_str(), origin_automatic, false, set, nullptr);
  v->flavor = flavor_simple;
}

// The stem a file reached without a rule's stem has: its name less the
// first known suffix that ends it.
const char* stem_from_suffixes(std::string_view name) {
  if (files.suffixes_entry)
    for (const dep_link* d = files.suffixes_entry->prerequisites; d; d = d->next) {
      std::string_view suffix = dep_name(d);
      // The suffix must be shorter than the name, so the stem is never empty here: "foo.o" gives
      // "foo", while ".o" does not match ".o". The order of the suffix list decides between
      // several that fit.
      if (suffix.size() < name.size() && name.substr(name.size() - suffix.size()) == suffix)
        return strcache_intern_len(name.data(), name.size() - suffix.size());
    }
  return strcache_intern("");
}

// In the lists a member reference lib(m) stands for m alone.
std::string_view list_name(const dep_link* d) {
  std::string_view name = dep_name(d);
  if (looks_like_archive_member(name.data())) {
    size_t open = name.find('(');
    // Drops the archive, both parentheses included: in "lib(m)" the '(' is at 3 and the size is 6,
    // leaving 6 - 3 - 2 = 1 character.
    return name.substr(open + 1, name.size() - open - 2);
  }
  return name;
}

void add_to_list(std::string& list, std::string_view name) {
  if (!list.empty()) list += ' ';
  list += name;
}

}  // namespace

void set_file_automatic_variables(file_entry* file, const char* stem) {
  if (!file->variables) prepare_file_variables(file, false);
  var_set* set = file->variables->set;

  std::string target = file->name;
  std::string member;
  bool is_member = looks_like_archive_member(file->name);
  if (is_member) ar_parse_name(file->name, target, member);
  define_automatic(set, "@", target);
  define_automatic(set, "%", member);

  if (!stem) {
    stem = stem_from_suffixes(is_member ? std::string_view(member) : std::string_view(file->name));
    file->stem = stem;
  }
  define_automatic(set, "*", stem);

  constexpr uint32_t left_out = dep_needs_second_expansion | dep_extra_prerequisite;
  std::string first;
  // A file that uses the default rule's recipe gets its own target name here instead of a
  // prerequisite.
  if (files.default_rule_file && file->recipe && file->recipe == files.default_rule_file->recipe) {
    first = target;
  } else {
    for (const dep_link* d = file->prerequisites; d; d = d->next)
      if (!(d->flags & (left_out | dep_order_only))) {
        first = dep_name(d);
        break;
      }
  }
  define_automatic(set, "<", first);

  std::string all_with_duplicates;
  // Must run before order-only flags are cleared below. For "b a b | c a" it gives "b a b";
  // afterwards the second "a" would be added.
  for (const dep_link* d = file->prerequisites; d; d = d->next)
    if (!(d->flags & (left_out | dep_order_only))) add_to_list(all_with_duplicates, list_name(d));
  define_automatic(set, "+", all_with_duplicates);

  // A name given both as a normal and as an order-only prerequisite is a
  // normal one, on every link that names it.
  struct seen_name {
    bool normal = false;
    bool order_only = false;
  };
  // The keys are views of the names, not copies, so those texts must outlive the map.
  std::unordered_map<std::string_view, seen_name> names;
  for (const dep_link* d = file->prerequisites; d; d = d->next) {
    if (d->flags & left_out) continue;
    seen_name& seen = names[dep_name(d)];
    (d->flags & dep_order_only ? seen.order_only : seen.normal) = true;
  }
  for (dep_link* d = file->prerequisites; d; d = d->next) {
    if (d->flags & left_out) continue;
    const seen_name& seen = names[dep_name(d)];
    if (seen.normal && seen.order_only) d->flags &= ~dep_order_only;
  }

  std::string all, changed, order_only;
  // For "b a b | c a" this yields "b a" for normal names and "c" for order-only ones.
  for (const dep_link* d = file->prerequisites; d; d = d->next) {
    if (d->flags & left_out) continue;
    // Only the first link of each name counts; erasing marks it used.
    if (names.erase(dep_name(d)) == 0) continue;
    if (d->flags & dep_order_only) {
      add_to_list(order_only, list_name(d));
      continue;
    }
    add_to_list(all, list_name(d));
    if (run.always_make_active || (d->flags & dep_changed)) add_to_list(changed, list_name(d));
  }
  define_automatic(set, "^", all);
  define_automatic(set, "?", changed);
  define_automatic(set, "|", order_only);
}
