// The variable store.
#include "vars/variables.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/util.h"
#include "job/command.h"
#include "platform/platform.h"
#include "vars/assignment.h"

// Keeps variables in hash-table sets and resolves a name by walking a chain of sets from the
// innermost scope outwards to the global one. Assigning, appending and undefining compare origins
// first, so a weaker source leaves a stronger value alone. The shared variable_store holds the
// global set, the current chain, the list of pattern-specific variables and a change counter that
// tells when .VARIABLES is stale. init_variable_store has to set up the global table before the
// first assignment, and scopes close in the reverse of the order they were opened. The last part
// prints the store as makefile text.
variable_store_state variable_store;

namespace {

// ASCII letters, digits and underscore pass, with no digit in front: "PATH_2" is accepted, "2PATH"
// and "a-b" are not. set_variable stores the answer as a flag when it creates the entry.
bool name_is_exportable(const char* name, size_t length) {
  if (length == 0) return false;
  auto ok_first = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!ok_first(name[0])) return false;
  for (size_t i = 1; i < length; ++i)
    if (!ok_first(name[i]) && !(name[i] >= '0' && name[i] <= '9')) return false;
  return true;
}

// Replaces the value in place with the names in the global set; names in other scopes are not
// listed. Taking the snapshot last lets find_variable reuse the text until a global name is added
// or removed.
void rebuild_variables_list(var_entry* list) {
  std::string names;
  hash_table_for_each(variable_store.global_variables.table, [&](void* item) {
    const var_entry* v = static_cast<const var_entry*>(item);
    names.append(v->name, v->name_length);
    names += ' ';
  });
  if (!names.empty()) names.pop_back();
  free(list->value);
  list->value = checked_strdup(names.c_str());
  list->measured_value = nullptr;
  variable_store.variables_snapshot = variable_store.variable_changes;
}

}  // namespace

var_set* create_set(unsigned long size_hint) {
  var_set* set = new var_set;
  hash_table_init(set->table, size_hint, hash_record_name<var_entry>, hash_no_step,
                  compare_record_names<var_entry>);
  return set;
}

void init_variable_store() {
  hash_table_init(variable_store.global_variables.table, 523, hash_record_name<var_entry>,
                  hash_no_step, compare_record_names<var_entry>);
}

namespace {

void note_name_in_set(var_set* set, const var_entry* v) {
  // A one-word filter over last characters: 'e' is 101, and 101 & 63 sets bit 37, the same bit as
  // '%' (37). A stale bit merely costs a table lookup, but a missing one would hide the variable
  // from find_variable, so each insertion must be noted here.
  set->last_chars |= v->name_length
                         ? uint64_t{1} << (static_cast<unsigned char>(v->name[v->name_length - 1]) & 63)
                         : 1;
}

}  // namespace

// Searches this one set, without the filter, the outer scopes or the check for private variables
// that find_variable adds.
var_entry* find_variable_in_set(const char* name, size_t length, var_set* set) {
  var_entry key{};
  key.name = const_cast<char*>(name);
  key.name_length = static_cast<uint32_t>(length);
  return static_cast<var_entry*>(hash_table_find(set->table, &key));
}

namespace {

// What every change of an existing variable's value records beside the value.
var_entry* note_new_value(var_entry* v, int origin, bool recursive, const source_loc* where) {
  // With no location given, the old one is wiped, so the entry does not point at a line that no
  // longer defines it.
  v->defined_at = where ? *where : source_loc{};
  v->origin = origin;
  if (recursive)
    v->flags |= var_recursive;
  else
    v->flags &= ~var_recursive;
  return v;
}

}  // namespace

// Creates the entry or replaces its value. A refused assignment returns the existing entry
// unchanged and reports nothing, so the result may hold another value than the one passed in. A
// null set means the global one.
var_entry* set_variable(const char* name, size_t length, const char* value, int origin,
                        bool recursive, var_set* set, const source_loc* where) {
  if (!set) set = &variable_store.global_variables;
  var_entry key{};
  key.name = const_cast<char*>(name);
  key.name_length = static_cast<uint32_t>(length);
  void** slot = hash_table_find_slot(set->table, &key);
  // Both sides are raised before the comparison below: the incoming origin here, and an entry
  // stored earlier as plain environment once it is found.
  if (origin == origin_environment && variable_store.environment_overrides)
    origin = origin_environment_override;
  if (!hash_slot_is_vacant(*slot)) {
    var_entry* v = static_cast<var_entry*>(*slot);
    if (variable_store.environment_overrides && v->origin == origin_environment)
      v->origin = origin_environment_override;
    // A larger origin wins and an equal one overwrites. By the order of the text tables further
    // down, a makefile value (2) replaces an environment one (1) but not one raised by -e (3).
    if (origin < v->origin) return v;
    free(v->value);
    v->value = checked_strdup(value);
    // The new copy may sit where the old one did.
    v->measured_value = nullptr;
    return note_new_value(v, origin, recursive, where);
  }
  // Zeroed memory leaves the flags clear, measured_value null and the location empty, so the lines
  // below set just what differs.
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
  note_name_in_set(set, v);
  // Overwriting returned earlier, so the counter moves only for a new global name, which is what
  // makes the .VARIABLES list stale.
  if (set == &variable_store.global_variables) ++variable_store.variable_changes;
  return v;
}

// Appends in place with spare room, so repeated appends need not copy the whole value. Adding "c"
// to "a b" needs 3+1+1+1 = 6 bytes against a capacity of 4, so the buffer grows to 8; adding "d"
// next needs exactly 8 and fits.
var_entry* append_to_variable(var_entry* v, const char* addition, size_t addition_length,
                              int origin, bool recursive, const source_loc* where) {
  if (origin == origin_environment && variable_store.environment_overrides)
    origin = origin_environment_override;
  if (variable_store.environment_overrides && v->origin == origin_environment)
    v->origin = origin_environment_override;
  if (origin < v->origin) return v;
  // The stored length and capacity hold only while measured_value equals value. Code that replaces
  // value must clear measured_value, or a new buffer at the old address would be taken for the
  // measured one.
  if (v->measured_value != v->value) {
    v->measured_value = v->value;
    v->value_length = strlen(v->value);
    v->value_capacity = v->value_length + 1;
  }
  // No separator goes after an empty value, so appending "c" to "" gives "c" without a leading
  // space.
  const size_t blank = v->value_length ? 1 : 0;
  const size_t needed = v->value_length + blank + addition_length + 1;
  if (needed > v->value_capacity) {
    size_t capacity = v->value_capacity * 2;
    if (capacity < needed) capacity = needed;
    v->value = static_cast<char*>(checked_realloc(v->value, capacity));
    v->measured_value = v->value;
    v->value_capacity = capacity;
  }
  char* end = v->value + v->value_length;
  if (blank) *end++ = ' ';
  memcpy(end, addition, addition_length);
  end[addition_length] = '\0';
  v->value_length += blank + addition_length;
  return note_new_value(v, origin, recursive, where);
}

var_entry* find_variable(const char* name, size_t length) {
  bool past_parent = false;
  // Must be computed exactly as in note_name_in_set, or sets that hold the name would be skipped.
  const uint64_t bit = length ? uint64_t{1} << (static_cast<unsigned char>(name[length - 1]) & 63) : 1;
  for (var_set_chain* c = variable_store.current_chain; c; c = c->next) {
    if (c->set != &variable_store.global_variables && !(c->set->last_chars & bit)) {
      // A skipped set still counts as a step in the chain; without this, a parent's private
      // variables would become visible.
      if (c->next_is_parent) past_parent = true;
      continue;
    }
    var_entry* v = find_variable_in_set(name, length, c->set);
    // A private entry found after crossing into a parent is passed over, and the search goes on
    // outwards for another of the same name.
    if (v && !(past_parent && (v->flags & var_private))) {
      if ((v->flags & var_special) && length == 10 && memcmp(name, ".VARIABLES", 10) == 0 &&
          variable_store.variable_changes != variable_store.variables_snapshot)
        rebuild_variables_list(v);
      return v;
    }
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
  snprintf(number, sizeof number, "%u", run.recursion_level);
  // The environment origin equals that of an imported MAKELEVEL, so this replaces it; a default
  // origin would be refused.
  define_global("MAKELEVEL", number, origin_environment, false);
  define_global("MAKE_VERSION", ZUNMAKE_VERSION, origin_default, false);
  define_global("MAKE_HOST", host_traits().make_host, origin_default, false);
  // SHELL: the shell selection supplies the default shell; a value from the
  // environment never chooses the shell recipes run with.
  const char* shell = shells.default_shell.c_str();
  // If the environment already supplied SHELL, this call is refused and returns that entry, which
  // the block below overwrites and raises to a makefile origin. A non-empty command-line value
  // stays.
  var_entry* v = define_global("SHELL", shell, origin_default, false);
  if (!*v->value || v->origin == origin_environment || v->origin == origin_environment_override) {
    free(v->value);
    v->value = checked_strdup(shell);
    v->measured_value = nullptr;
    v->origin = origin_file;
  }
  // A value already imported from the environment outranks this empty default and stays; the
  // export state is set either way.
  v = define_global("MAKEFILES", "", origin_default, false);
  v->export_state = export_if_set;
  static const char letters[] = "@%*<?^+";
  for (const char* x = letters; *x; ++x) {
    std::string name = std::string(1, *x) + "D";
    // For '@' this builds the value of "@D". With $@ as src/a.o, dir gives "src/" and the outer
    // patsubst strips the slash, leaving "src"; the inner one does the same for a backslash.
    std::string value = std::string("$(patsubst %/,%,$(patsubst %\\,%,$(dir $") + *x + ")))";
    set_variable(name.c_str(), name.size(), value.c_str(), origin_automatic, true,
                 variable_store.current_chain->set, nullptr);
  }
  for (const char* x = letters; *x; ++x) {
    std::string name = std::string(1, *x) + "F";
    std::string value = std::string("$(notdir $") + *x + ")";
    set_variable(name.c_str(), name.size(), value.c_str(), origin_automatic, true,
                 variable_store.current_chain->set, nullptr);
  }
}

const char* origin_text_for_data_base(int origin) {
  // Indexed by the origin's number, so the texts must stay in the order of the origins. A new
  // origin needs an entry here and in the table below.
  static const char* const texts[] = {"default", "environment", "makefile", "environment under -e",
                                      "command line", "'override' directive", "automatic"};
  if (origin < 0 || origin >= origin_invalid) abort();
  return texts[origin];
}

const char* origin_text_for_function(int origin) {
  static const char* const texts[] = {"default", "environment", "file", "environment override",
                                      "command line", "override", "automatic"};
  if (origin < 0 || origin >= origin_invalid) abort();
  return texts[origin];
}

// ---------------------------------------------------------------------------
// Scopes, file chains and pattern-specific variables.

namespace {

void free_variable(var_entry* v) {
  free(v->name);
  free(v->value);
  free(v);
}

// Empties a set that chains may still point at, down to the smallest table.
void shrink_to_empty(var_set* set) {
  // The functions are saved so the table can be set up again with them. Entries are not freed
  // here: the caller must have moved or freed them already.
  hash_table& table = set->table;
  hash_function ph = table.primary_hash;
  hash_function sh = table.step_hash;
  compare_function cmp = table.compare_items;
  hash_table_free(table, false);
  hash_table_init(table, 13, ph, sh, cmp);
}

void free_set(var_set* set) {
  hash_table_for_each(set->table, [](void* item) { free_variable(static_cast<var_entry*>(item)); });
  hash_table_free(set->table, false);
  delete set;
}

}  // namespace

void reset_variable_store() {
  if (variable_store.global_variables.table.slots) {
    // The scopes of calls that a fatal error left open sit in front of the
    // global set (open_variable_scope swaps each new scope into global_chain).
    while (variable_store.global_chain.set != &variable_store.global_variables &&
           variable_store.global_chain.next) {
      // Selects the branch of close_variable_scope that works on global_chain. Each pass moves the
      // following set forward, until the global set is back in front and can be emptied below.
      variable_store.current_chain = &variable_store.global_chain;
      close_variable_scope();
    }
    hash_table_for_each(variable_store.global_variables.table,
                        [](void* item) { free_variable(static_cast<var_entry*>(item)); });
    hash_table_free(variable_store.global_variables.table, false);
  }
  while (pattern_specific_var* p = variable_store.pattern_var_list) {
    variable_store.pattern_var_list = p->next;
    // The variable is embedded in the list node, so its two strings are freed singly and
    // free_variable must not be used on it.
    free(p->variable.name);
    free(p->variable.value);
    free(p);
  }
  // Also clears last_pattern_var_of_length, whose pointers lead to the nodes just freed.
  variable_store = variable_store_state{};
  // The copy's chain points into the temporary it came from.
  variable_store.global_chain.set = &variable_store.global_variables;
  variable_store.current_chain = &variable_store.global_chain;
  // Has to follow the assignment above, which wipes the table.
  init_variable_store();
}

// Builds an element in front of the current chain without installing it. The caller owns it and
// can drop it with discard_variable_set.
var_set_chain* create_variable_set() {
  var_set_chain* element = new var_set_chain;
  element->set = create_set(13);
  element->next = variable_store.current_chain;
  element->next_is_parent = false;
  return element;
}

void open_variable_scope() {
  var_set_chain* element = create_variable_set();
  if (element->next == &variable_store.global_chain) {
    // Keep global_chain at the end of every file's chain: it takes the scope
    // set and the new element carries the global set behind it.
    std::swap(element->set, variable_store.global_chain.set);
    // With G the global set and S the new one, global_chain{G} becomes global_chain{S} ->
    // element{G}. The parent mark moves along with G, and the new link in front gets none, so
    // private variables stay visible from the scope.
    element->next = variable_store.global_chain.next;
    element->next_is_parent = variable_store.global_chain.next_is_parent;
    variable_store.global_chain.next = element;
    variable_store.global_chain.next_is_parent = false;
    variable_store.current_chain = &variable_store.global_chain;
  } else {
    variable_store.current_chain = element;
  }
}

// Undoes the latest open_variable_scope and frees the scope's variables, so pointers to them end
// here. In the global case, {S} -> {G} folds back to {G}, leaving the address of global_chain
// valid for the chains that end in it.
void close_variable_scope() {
  var_set* scope;
  if (variable_store.current_chain == &variable_store.global_chain) {
    var_set_chain* following = variable_store.global_chain.next;
    scope = variable_store.global_chain.set;
    variable_store.global_chain.set = following->set;
    variable_store.global_chain.next = following->next;
    variable_store.global_chain.next_is_parent = following->next_is_parent;
    delete following;
  } else {
    var_set_chain* head = variable_store.current_chain;
    scope = head->set;
    variable_store.current_chain = head->next;
    delete head;
  }
  free_set(scope);
}

void discard_variable_set(var_set_chain* element) {
  free_set(element->set);
  delete element;
}

void release_automatic_variables(var_set_chain* own) {
  if (!own) return;
  var_set* set = own->set;
  hash_table& table = set->table;
  for (uint32_t i = 0; i < table.size; ++i) {
    if (hash_slot_is_vacant(table.slots[i])) continue;
    auto* v = static_cast<var_entry*>(table.slots[i]);
    // An entry whose value is being expanded is still in use, so it stays in the table.
    if (v->origin != origin_automatic || (v->flags & var_in_expansion)) continue;
    hash_table_delete_at(table, &table.slots[i]);
    free_variable(v);
  }
  if (table.fill == 0) {
    // Most files have no variables of their own.
    shrink_to_empty(set);
    // Possible only once the set is empty: several names can share a bit, so removing one name
    // cannot clear it.
    set->last_chars = 0;
  }
}

// Follows the same origin rule as set_variable: undefining from a makefile silently leaves a
// command-line variable in place.
void remove_variable(const char* name, size_t length, int origin, var_set* set) {
  if (!set) set = &variable_store.global_variables;
  var_entry key{};
  key.name = const_cast<char*>(name);
  key.name_length = static_cast<uint32_t>(length);
  void** slot = hash_table_find_slot(set->table, &key);
  if (hash_slot_is_vacant(*slot)) return;
  var_entry* v = static_cast<var_entry*>(*slot);
  if (origin == origin_environment && variable_store.environment_overrides)
    origin = origin_environment_override;
  if (variable_store.environment_overrides && v->origin == origin_environment)
    v->origin = origin_environment_override;
  if (origin < v->origin) return;
  hash_table_delete_at(set->table, slot);
  // A variable undefined while its own value expands stays allocated: the
  // expansion still holds it.
  if (!(v->flags & var_in_expansion)) free_variable(v);
  if (set == &variable_store.global_variables) ++variable_store.variable_changes;
}

// Keeps the list sorted by pattern length, shortest first, and in order of addition among equals.
// The target text is kept by pointer, with suffix pointing just past its '%', so it must outlive
// the node. The caller fills in the variable.
pattern_specific_var* add_pattern_var(const char* target, const char* percent) {
  pattern_specific_var* p =
      static_cast<pattern_specific_var*>(checked_zero_alloc(sizeof(pattern_specific_var)));
  p->target = target;
  p->suffix = percent + 1;
  p->pattern_length = strlen(target);
  size_t length = p->pattern_length;
  pattern_specific_var* after = nullptr;
  // The last node of the same length gives the insertion point at once; a new length, or one of
  // 256 and more, needs the scan.
  if (length < 256 && variable_store.last_pattern_var_of_length[length]) {
    after = variable_store.last_pattern_var_of_length[length];
  } else {
    for (pattern_specific_var* q = variable_store.pattern_var_list;
         q && q->pattern_length <= length; q = q->next)
      after = q;
  }
  if (after) {
    p->next = after->next;
    after->next = p;
  } else {
    p->next = variable_store.pattern_var_list;
    variable_store.pattern_var_list = p;
  }
  if (length < 256) variable_store.last_pattern_var_of_length[length] = p;
  return p;
}

pattern_specific_var* match_pattern_var(pattern_specific_var* previous, const char* name,
                                        size_t length) {
  // Passing the previous match back in continues after it, so a caller can collect the matches
  // from shortest to longest pattern.
  pattern_specific_var* p = previous ? previous->next : variable_store.pattern_var_list;
  for (; p; p = p->next) {
    // The pattern length counts the '%', so the stem has at least one character: "%.o" (3) rejects
    // ".o" (2). It also keeps the suffix comparison below inside the name.
    if (length < p->pattern_length) continue;
    size_t prefix = static_cast<size_t>(p->suffix - 1 - p->target);
    size_t suffix = strlen(p->suffix);
    if (strncmp(name, p->target, prefix) == 0 &&
        memcmp(name + length - suffix, p->suffix, suffix) == 0)
      return p;
  }
  return nullptr;
}

// Merges the source chain into the destination level by level, moving the entries rather than
// copying them.
void join_variable_chains(var_set_chain** destination, var_set_chain* source) {
  if (!source || source == &variable_store.global_chain) return;
  if (!*destination) {
    *destination = source;
    return;
  }
  // A source already linked in has nothing to add. Merging a set into itself would find each
  // variable present and free it.
  for (var_set_chain* d = *destination; d; d = d->next)
    if (d == source) return;
  var_set_chain* d = *destination;
  var_set_chain* s = source;
  for (;;) {
    var_set* to = d->set;
    std::vector<var_entry*> moving;
    hash_table_for_each(s->set->table, [&](void* item) { moving.push_back(static_cast<var_entry*>(item)); });
    for (var_entry* v : moving) {
      // On a duplicate name the destination's variable wins and the source's is freed.
      if (find_variable_in_set(v->name, v->name_length, to)) {
        free_variable(v);
      } else {
        hash_table_insert(to->table, v);
        note_name_in_set(to, v);
        if (to == &variable_store.global_variables) ++variable_store.variable_changes;
      }
    }
    // The source set stays usable (empty): chains of other files may still
    // point at it.
    shrink_to_empty(s->set);
    if (!s->next || s->next == &variable_store.global_chain) return;
    // When the destination runs out first, the remaining source elements are shared, not copied:
    // joining X -> Y into A merges X into A and then links A -> Y.
    if (!d->next || d->next == &variable_store.global_chain) {
      d->next = s->next;  // link in the rest of the source chain
      return;
    }
    d = d->next;
    s = s->next;
  }
}

// ---------------------------------------------------------------------------
// Data-base printing.

void print_one_variable(const var_entry* v, const char* prefix) {
  printf("# %s", origin_text_for_data_base(v->origin));
  if (v->flags & var_private) printf(" private");
  if (v->defined_at.file)
    printf(" (from '%s', line %lu)", v->defined_at.file, v->defined_at.line + v->defined_at.offset);
  printf("\n%s", prefix);
  const bool recursive = (v->flags & var_recursive) != 0;
  // A value with line breaks cannot be written as a single assignment line, so it takes the define
  // form.
  if (recursive && strchr(v->value, '\n')) {
    printf("define %s\n%s\nendef\n", v->name, v->value);
    return;
  }
  printf("%s %s= ", v->name, !recursive ? ":" : (v->flags & var_append) ? "+" : "");
  const char* p = v->value;
  while (*p && is_white(*p)) ++p;
  // A value of nothing but white space would be lost when read back after the "=", so an empty
  // subst call shields it.
  if (*v->value && !*p) {
    printf("$(subst ,,%s)", v->value);
  } else if (recursive) {
    fputs(v->value, stdout);
  } else {
    for (p = v->value; *p; ++p) {
      // A simple value is already expanded, so a dollar is doubled to survive rereading: a$b
      // prints as a$$b. Recursive values are printed raw because their references are still live.
      if (*p == '$') putchar('$');
      putchar(*p);
    }
  }
  putchar('\n');
}

void print_variables_section() {
  printf("\n# Variables\n\n");
  hash_table_for_each(variable_store.global_variables.table,
                      [](void* item) { print_one_variable(static_cast<var_entry*>(item), ""); });
  printf("# variable set hash-table stats:\n# ");
  hash_table_print_stats(variable_store.global_variables.table, stdout);
  printf("\n\n# Pattern-specific Variable Values\n");
  unsigned count = 0;
  for (pattern_specific_var* p = variable_store.pattern_var_list; p; p = p->next) {
    ++count;
    printf("\n%s :\n", p->target);
    // The prefix turns the assignment line into a comment, so it does not read as a global
    // definition.
    print_one_variable(&p->variable, "# ");
  }
  if (count)
    printf("\n# %u pattern-specific variable values", count);
  else
    printf("\n# No pattern-specific variable values.\n");
}
