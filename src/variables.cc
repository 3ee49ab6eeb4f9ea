// The variable store.
#include "variables.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver.h"
#include "platform.h"
#include "util.h"

// Stores named variables in hash sets and searches them through a chain of sets, innermost first.
// Definitions go through set_variable, where the rank of the new origin decides whether an
// existing entry is replaced. Lookups start at current_chain and move outwards, rebuilding the
// .VARIABLES text when global names have been added since it was last built. init_variable_store
// has to run before anything is defined, because it sets up the global table.
var_set global_variables;
var_set_chain global_chain = {nullptr, &global_variables, false};
var_set_chain* current_chain = &global_chain;
unsigned long variable_changes = 0;
bool environment_overrides = false;

namespace {

// Value of variable_changes when the .VARIABLES text was last built. Starting at the largest value
// makes it differ from the initial count of 0, so the first lookup builds the list.
unsigned long variables_snapshot = ~0ul;

uint32_t variable_hash(const void* item) {
  const var_entry* v = static_cast<const var_entry*>(item);
  return hash_buffer(v->name, v->name_length);
}

int variable_compare(const void* a, const void* b) {
  const var_entry* x = static_cast<const var_entry*>(a);
  const var_entry* y = static_cast<const var_entry*>(b);
  // Checking lengths first keeps memcmp within both names. The result only tells equal from
  // unequal; it gives no order.
  if (x->name_length != y->name_length) return 1;
  return memcmp(x->name, y->name, x->name_length);
}

bool name_is_exportable(const char* name, size_t length) {
  if (length == 0) return false;
  auto ok_first = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!ok_first(name[0])) return false;
  for (size_t i = 1; i < length; ++i)
    if (!ok_first(name[i]) && !(name[i] >= '0' && name[i] <= '9')) return false;
  return true;
}

void rebuild_variables_list(var_entry* list) {
  std::string names;
  hash_table_for_each(global_variables.table, [&](void* item) {
    const var_entry* v = static_cast<const var_entry*>(item);
    names.append(v->name, v->name_length);
    names += ' ';
  });
  if (!names.empty()) names.pop_back();
  free(list->value);
  list->value = checked_strdup(names.c_str());
  variables_snapshot = variable_changes;
}

}  // namespace

var_set* create_set(unsigned long size_hint) {
  var_set* set = new var_set;
  hash_table_init(set->table, size_hint, variable_hash, hash_no_step, variable_compare);
  return set;
}

void init_variable_store() {
  hash_table_init(global_variables.table, 523, variable_hash, hash_no_step, variable_compare);
}

// The key borrows the caller's name, so a lookup copies nothing and name may be a slice of a
// longer text.
var_entry* find_variable_in_set(const char* name, size_t length, var_set* set) {
  var_entry key{};
  key.name = const_cast<char*>(name);
  key.name_length = static_cast<uint32_t>(length);
  return static_cast<var_entry*>(hash_table_find(set->table, &key));
}

// Copies name and value into a new or existing entry; a null set means the global one. Origins
// rank by number: a makefile value (2) cannot displace an environment value under -e (3), while an
// equal or higher rank replaces. A refused write still returns the existing entry, so the result
// does not prove that the value was stored.
var_entry* set_variable(const char* name, size_t length, const char* value, int origin,
                        bool recursive, var_set* set, const source_loc* where) {
  if (!set) set = &global_variables;
  var_entry key{};
  key.name = const_cast<char*>(name);
  key.name_length = static_cast<uint32_t>(length);
  void** slot = hash_table_find_slot(set->table, &key);
  if (origin == origin_environment && environment_overrides) origin = origin_environment_override;
  if (!hash_slot_is_vacant(*slot)) {
    var_entry* v = static_cast<var_entry*>(*slot);
    // An entry stored before environment_overrides was turned on is raised here, ahead of the rank
    // comparison.
    if (environment_overrides && v->origin == origin_environment)
      v->origin = origin_environment_override;
    if (origin < v->origin) return v;
    // The old value is freed before the new one is copied, so value must not point into it.
    free(v->value);
    v->value = checked_strdup(value);
    v->defined_at = where ? *where : source_loc{};
    v->origin = origin;
    if (recursive)
      v->flags |= var_recursive;
    else
      v->flags &= ~var_recursive;
    return v;
  }
  var_entry* v = static_cast<var_entry*>(checked_zero_alloc(sizeof(var_entry)));
  v->name = checked_strndup(name, length);
  v->name_length = static_cast<uint32_t>(length);
  v->value = checked_strdup(value);
  if (where) v->defined_at = *where;
  v->origin = origin;
  v->export_state = export_default;
  if (recursive) v->flags |= var_recursive;
  if (name_is_exportable(name, length)) v->flags |= var_export_name_ok;
  hash_table_insert_at(set->table, v, slot);
  // Only new global names count: .VARIABLES lists names, so a changed value leaves it correct.
  if (set == &global_variables) ++variable_changes;
  return v;
}

var_entry* find_variable(const char* name, size_t length) {
  bool past_parent = false;
  for (var_set_chain* c = current_chain; c; c = c->next) {
    var_entry* v = find_variable_in_set(name, length, c->set);
    if (v && !(past_parent && (v->flags & var_private))) {
      if ((v->flags & var_special) && length == 10 && memcmp(name, ".VARIABLES", 10) == 0 &&
          variable_changes != variables_snapshot)
        rebuild_variables_list(v);
      return v;
    }
    // Set after this set has been searched, so its own private variables stay visible and only
    // those further out are hidden.
    if (c->next_is_parent) past_parent = true;
  }
  return nullptr;
}

var_entry* define_global(const char* name, const char* value, int origin, bool recursive) {
  return set_variable(name, strlen(name), value, origin, recursive, nullptr, nullptr);
}

var_entry* lookup_variable(const char* name) { return find_variable(name, strlen(name)); }

void define_startup_variables() {
  char number[32];
  snprintf(number, sizeof number, "%u", recursion_level);
  define_global("MAKELEVEL", number, origin_environment, false);
  define_global("MAKE_VERSION", ZUNMAKE_VERSION, origin_default, false);
  define_global("MAKE_HOST", host_traits().make_host, origin_default, false);
  // SHELL: the shell selection supplies the default shell; a value from the
  // environment never chooses the shell recipes run with.
  const char* shell = host_traits().default_shell;
  // An entry already taken from the environment outranks the default, so this call returns it with
  // its value kept, and the test below then replaces that value. An empty value is replaced too,
  // whatever its origin.
  var_entry* v = define_global("SHELL", shell, origin_default, false);
  if (!*v->value || v->origin == origin_environment || v->origin == origin_environment_override) {
    free(v->value);
    v->value = checked_strdup(shell);
    v->origin = origin_file;
  }
  v = define_global("MAKEFILES", "", origin_default, false);
  v->export_state = export_if_set;
  static const char letters[] = "@%*<?^+";
  for (const char* x = letters; *x; ++x) {
    std::string name = std::string(1, *x) + "D";
    // For @ this builds $(patsubst %/,%,$(patsubst %\,%,$(dir $@))). With $@ as out/a.o, dir gives
    // out/ and the trailing slash is trimmed, leaving out.
    std::string value = std::string("$(patsubst %/,%,$(patsubst %\\,%,$(dir $") + *x + ")))";
    set_variable(name.c_str(), name.size(), value.c_str(), origin_automatic, true,
                 current_chain->set, nullptr);
  }
  for (const char* x = letters; *x; ++x) {
    std::string name = std::string(1, *x) + "F";
    std::string value = std::string("$(notdir $") + *x + ")";
    set_variable(name.c_str(), name.size(), value.c_str(), origin_automatic, true,
                 current_chain->set, nullptr);
  }
}

const char* origin_text_for_data_base(int origin) {
  static const char* const texts[] = {"default", "environment", "makefile", "environment under -e",
                                      "command line", "'override' directive", "automatic"};
  // The origin is the index into the table, so the order of the texts must follow the origin
  // numbers.
  if (origin < 0 || origin >= origin_invalid) abort();
  return texts[origin];
}

const char* origin_text_for_function(int origin) {
  static const char* const texts[] = {"default", "environment", "file", "environment override",
                                      "command line", "override", "automatic"};
  if (origin < 0 || origin >= origin_invalid) abort();
  return texts[origin];
}
