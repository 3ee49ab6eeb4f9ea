// A file's variables: its own target-specific set, the pattern-specific
// values that match its name, and the chain of scopes it sees.
#include "rules/file_variables.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/hash_table.h"
#include "rules/files.h"
#include "vars/assignment.h"
#include "vars/expand.h"
#include "vars/variables.h"

// Builds the chain of variable scopes a file sees and uses it for lookup, expansion and printing.
// The chain runs from the file's own set through its pattern-specific set, if it has one, to the
// chain of its double-colon head or of the file that needs it, or else to the global one. Lookup
// and expansion work by making that chain the current one in variable_store for a single call and
// then restoring the previous one, so preparation has to come first.
void prepare_file_variables(file_entry* file, bool reading) {
  if (!file->variables) {
    var_set_chain* own = new var_set_chain;
    own->set = create_set(23);
    own->next = nullptr;
    own->next_is_parent = false;
    file->variables = own;
  }
  var_set_chain* own = file->variables;
  // A later double-colon entry gets no pattern set here: it sees the head's through the head's
  // chain.
  if (file->colon_head && file->colon_head != file) {
    prepare_file_variables(file->colon_head, reading);
    own->next = file->colon_head->variables;
    own->next_is_parent = false;
    return;
  }
  if (file->needed_by) {
    prepare_file_variables(file->needed_by, reading);
    own->next = file->needed_by->variables;
  } else {
    own->next = &variable_store.global_chain;
  }
  own->next_is_parent = true;
  // While makefiles are being read the search is put off and the flag left clear; the first call
  // after that searches, once per file.
  if (!reading && !(file->flags & file_pattern_variables_searched)) {
    size_t length = strlen(file->name);
    pattern_specific_var* p = match_pattern_var(nullptr, file->name, length);
    if (p) {
      var_set_chain* saved = variable_store.current_chain;
      file->pattern_variables = create_variable_set();
      variable_store.current_chain = file->pattern_variables;
      for (; p; p = match_pattern_var(p, file->name, length)) {
        const var_entry& record = p->variable;
        var_entry* v;
        if (record.flavor == flavor_simple) {
          v = set_variable(record.name, record.name_length, record.value, record.origin, false,
                           variable_store.current_chain->set, &record.defined_at);
          v->flavor = flavor_simple;
        } else {
          v = apply_assignment(&record.defined_at, record.name, record.name_length, record.value,
                               record.origin, record.flavor, true);
        }
        // Only these two bits follow the record, being cleared when it lacks them; the other flags
        // of v stay.
        v->flags = (v->flags & ~(var_target_scoped | var_private)) |
                   (record.flags & (var_target_scoped | var_private));
        v->export_state = record.export_state;
      }
      variable_store.current_chain = saved;
    }
    file->flags |= file_pattern_variables_searched;
  }
  // Splices own -> parent into own -> pattern -> parent, and the parent mark moves to the second
  // link. Repeated calls are fine because own->next was reset above; otherwise the pattern set
  // would end up linked to itself.
  if (file->pattern_variables) {
    file->pattern_variables->next = own->next;
    file->pattern_variables->next_is_parent = own->next_is_parent;
    own->next = file->pattern_variables;
    own->next_is_parent = false;
  }
}

// A null file searches whatever chain is current.
var_entry* find_variable_for_file(const char* name, size_t length, file_entry* file) {
  if (!file) return find_variable(name, length);
  var_set_chain* saved = variable_store.current_chain;
  variable_store.current_chain = file->variables;
  var_entry* v = find_variable(name, length);
  variable_store.current_chain = saved;
  return v;
}

std::string expand_text_for_file(const char* text, file_entry* file) {
  if (!file) return expand_text(text);
  var_set_chain* saved_chain = variable_store.current_chain;
  const source_loc* saved_location = expansion.message_location;
  // A file without variables of its own is expanded in the chain already current.
  if (file->variables) variable_store.current_chain = file->variables;
  expansion.message_location =
      file->recipe && file->recipe->source.file ? &file->recipe->source : nullptr;
  std::string out = expand_text(text);
  variable_store.current_chain = saved_chain;
  expansion.message_location = saved_location;
  return out;
}

// Covers the file's own set only, not pattern-specific or inherited values.
void print_target_specific_variables(const file_entry* file) {
  if (!file->variables) return;
  std::string prefix = std::string(file->name) + ": ";
  hash_table_for_each(file->variables->set->table, [&](void* item) {
    const var_entry* v = static_cast<const var_entry*>(item);
    if (v->origin != origin_automatic) print_one_variable(v, prefix.c_str());
  });
}

void print_file_automatic_variables(const file_entry* file) {
  if (!file->variables) return;
  hash_table_for_each(file->variables->set->table, [](void* item) {
    const var_entry* v = static_cast<const var_entry*>(item);
    if (v->origin == origin_automatic) print_one_variable(v, "# ");
  });
  // The statistics count the whole table, including the variables skipped above.
  printf("# variable set hash-table stats:\n# ");
  hash_table_print_stats(file->variables->set->table, stdout);
  putchar('\n');
}
