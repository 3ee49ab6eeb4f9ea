// The environment of child processes, built from the variables visible to
// the scope of the file whose recipe runs.
#include "vars/child_env.h"

#include <cstdio>
#include <cstring>

#include "base/hash_table.h"
#include "base/paths.h"
#include "base/settings.h"
#include "driver/makeflags.h"
#include "vars/expand.h"
#include "vars/variables.h"

namespace {

bool is_named(const var_entry* v, const char* name) {
  size_t length = strlen(name);
  return v->name_length == length && memcmp(v->name, name, length) == 0;
}

bool is_exported(const var_entry* v) {
  switch (v->export_state) {
    case export_yes:
      return true;
    case export_no:
      return false;
    case export_if_set:
      return v->origin != origin_default;
    default:
      if (v->origin == origin_default || v->origin == origin_automatic ||
          !(v->flags & var_export_name_ok))
        return false;
      return variable_store.export_all_variables || v->origin == origin_environment ||
             v->origin == origin_environment_override || v->origin == origin_command_line;
  }
}

bool windows_rules(const platform_traits& traits) {
  return traits.default_shell_kind == shell_kind_command;
}

// Raised while the environment of a shell-function child is built, so that
// a variable whose value runs that very function is not expanded again.
struct shell_depth_guard {
  bool active;
  explicit shell_depth_guard(bool a) : active(a) {
    if (active) ++expansion.shell_environment_depth;
  }
  ~shell_depth_guard() {
    if (active) --expansion.shell_environment_depth;
  }
};

}  // namespace

std::vector<std::string> build_child_environment_with(var_set_chain* scope,
                                                      const platform_traits& traits) {
  shell_depth_guard guard(scope == nullptr);
  var_set_chain* chain = scope ? scope : variable_store.current_chain;

  // The innermost definition of each name wins; one that has no export
  // directive of its own takes the decision of an outer one.
  // Keyed like a variable set, so that the entries come out in the order a
  // set of these names would hold them.
  hash_table table;
  hash_table_init(table, 523, hash_record_name<var_entry>, hash_no_step,
                  compare_record_names<var_entry>);
  for (var_set_chain* c = chain; c; c = c->next) {
    hash_table_for_each(c->set->table, [&](void* item) {
      var_entry* v = static_cast<var_entry*>(item);
      if ((v->flags & var_private) && c != chain) return;
      void** slot = hash_table_find_slot(table, v);
      if (hash_slot_is_vacant(*slot)) {
        hash_table_insert_at(table, v, slot);
      } else {
        var_entry* inner = static_cast<var_entry*>(*slot);
        if (inner->export_state == export_default) inner->export_state = v->export_state;
      }
    });
  }

  std::vector<std::string> environment;
  environment.reserve(table.fill + 2);
  bool shell_passed = false, level_passed = false, path_seen = false;
  char level[32];
  snprintf(level, sizeof level, "%u", run.recursion_level + 1);
  // Expanding a value may define variables; walk a copy of the slots.
  std::vector<var_entry*> kept;
  hash_table_for_each(table, [&](void* item) {
    var_entry* v = static_cast<var_entry*>(item);
    if (is_exported(v)) kept.push_back(v);
  });
  hash_table_free(table, false);

  for (var_entry* v : kept) {
    std::string value;
    // Values from the environment go back as they came, unexpanded.
    bool from_environment =
        v->origin == origin_environment || v->origin == origin_environment_override;
    if (is_named(v, "MAKEFLAGS") && (v->flags & var_recursive))
      value = expand_variable_value(v, scope, makeflags_child_value(v));
    else if ((v->flags & var_recursive) && !from_environment)
      value = expand_variable_value(v, scope);
    else
      value = v->value;

    if (!level_passed && is_named(v, "MAKELEVEL")) {
      level_passed = true;
      value = level;
    } else if (!path_seen && (is_named(v, "PATH") || is_named(v, "Path"))) {
      path_seen = true;
      if (windows_rules(traits)) convert_path_list(value, ';', traits);
    } else if (is_named(v, "SHELL")) {
      shell_passed = true;
    }
    std::string entry(v->name, v->name_length);
    entry += '=';
    entry += value;
    environment.push_back(std::move(entry));
  }

  if (!shell_passed && run.environment_shell.present)
    environment.push_back(run.environment_shell.name + "=" + run.environment_shell.value);
  if (!level_passed) environment.push_back(std::string("MAKELEVEL=") + level);
  return environment;
}

std::vector<std::string> build_child_environment(var_set_chain* scope, bool) {
  return build_child_environment_with(scope, host_traits());
}

void sync_path_environment() {
  // A makefile without PATH leaves the program's own alone; on a POSIX host
  // an empty PATH would mean searching only the current directory.
  if (!lookup_variable("PATH")) return;
  std::string value = expand_text("$(PATH)");
  if (windows_rules(host_traits())) convert_path_list(value, ';', host_traits());
  os_setenv("PATH", value.c_str());
}
