// The file table: one entry per target or prerequisite name, prerequisite
// links, and the special targets applied after reading.
#pragma once

#include <cstdint>

#include <vector>

#include "base/hash_table.h"
#include "rules/file_time.h"
#include "rules/name_ends.h"
#include "rules/recipe_text.h"
#include "vars/variables.h"

struct file_entry;

// The results of a goal-update run.
enum update_result {
  update_result_success = 0,
  update_result_none = 1,
  update_result_question = 2,
  update_result_failed = 3,
};

enum : uint32_t {
  dep_read_flags = 0xF,  // makefile goals only: how the makefile was read
  dep_dont_care = 0x4,
  dep_changed = 0x100,
  dep_order_only = 0x200,
  dep_static_pattern = 0x400,
  dep_needs_second_expansion = 0x800,
  dep_extra_prerequisite = 0x1000,
  dep_wait_before = 0x4000,
  // Implicit search's note on a pattern rule's prerequisite: whether its
  // text has no byte the name splitter acts on, once checked.
  dep_plain_checked = 0x10000,
  dep_plain_pattern = 0x20000,
};

// One prerequisite or goal.  Begins like name_seq so the name splitter can
// produce these records directly.
struct dep_link {
  dep_link* next;
  const char* name;  // while unresolved; cleared once `file` is set
  file_entry* file;
  dep_link* shuffle_slot;
  const char* stem;  // static-pattern stem for second expansion
  uint32_t flags;
};

inline const char* dep_name(const dep_link* d);

enum : uint32_t {
  file_is_builtin = 0x1,
  file_is_precious = 0x2,
  file_is_loaded = 0x4,
  file_is_unloaded = 0x8,
  file_low_resolution_time = 0x10,
  file_implicit_searched = 0x20,
  file_being_updated = 0x40,
  file_has_been_updated = 0x80,
  file_is_target = 0x100,
  file_is_command_line_target = 0x200,
  file_is_phony = 0x400,
  file_is_intermediate = 0x800,
  file_mentioned_explicitly = 0x1000,
  file_is_secondary = 0x2000,
  file_is_notintermediate = 0x4000,
  file_dont_care = 0x8000,
  file_vpath_name_ignored = 0x10000,
  file_pattern_variables_searched = 0x20000,
  file_diagnostics_suppressed = 0x40000,
  file_prerequisites_shuffled = 0x80000,
  file_prerequisites_expanded = 0x100000,
  file_listed = 0x200000,           // held only while the table is listed
  file_all_files_applied = 0x400000,
};

enum command_state {
  command_state_not_started = 0,
  command_state_deps_running = 1,
  command_state_running = 2,
  command_state_finished = 3,
};

struct file_entry {
  const char* name;   // used in messages, automatic variables, recipes
  const char* hname;  // the name the entry is hashed under; differs from
                      // `name` after a directory-search hit not adopted
  dep_link* prerequisites;  // normal ones, then order-only ones, as written
  recipe_info* recipe;
  const char* stem;         // of the implicit or static pattern rule, or null
  dep_link* also_makes;     // grouped-target peers made by the same recipe
  file_entry* colon_next;   // next entry of a double-colon chain
  file_entry* colon_last;   // on a chain's first entry: its last; else itself
  file_entry* merged_into;  // set once merged into another entry: follow it
  var_set_chain* variables;          // target-specific variables, or null
  var_set_chain* pattern_variables;  // pattern-specific ones that apply
  file_entry* needed_by;    // the file whose update last asked for this one
  file_entry* colon_head;   // double-colon: the chain's first entry; else null
  // The prerequisite list's first and last links as the reader last left
  // them, so that appending the next rule's prerequisites does not walk the
  // whole list again; the tail is trusted only while the list still starts
  // with `reader_head`.
  dep_link* reader_head;
  dep_link* reader_tail;
  file_time known_mtime;
  file_time mtime_before_recipe;
  int32_t considered_pass;    // the goal pass that last considered it
  uint32_t extra_line_flags;  // line_silent / line_ignore_errors for every line
  int32_t update_result;      // update_result_* (driver.h)
  int32_t command_state;      // command_state_*
  uint32_t flags;             // file_*
};

inline const char* dep_name(const dep_link* d) { return d->name ? d->name : d->file->name; }

// The file table and what the special targets turned on.
struct file_table_state {
  hash_table file_table;
  file_entry* default_rule_file = nullptr;  // .DEFAULT
  file_entry* suffixes_entry = nullptr;     // .SUFFIXES
  bool special_targets_applied = false;
  // .SECONDARY and .NOTINTERMEDIATE without prerequisites.
  bool all_files_secondary = false;
  bool all_files_notintermediate = false;
  bool notparallel_on = false;        // .NOTPARALLEL without prerequisites
  bool second_expansion_on = false;   // .SECONDEXPANSION
  bool oneshell_on = false;           // .ONESHELL
  char printed_recipe_prefix = '\t';  // the recipe prefix the data base last announced
  // The key of every look-up: the table's functions read only its hname, so
  // a look-up does not clear a whole record first.
  file_entry lookup_entry{};
  // What implicit search can ask without hashing a whole name: for each
  // name the table has held, a bit for its directory with the first bytes
  // of its file part, and one with the last bytes (name_ends.h).  Bits are
  // never cleared, so a clear one proves the name absent.
  std::vector<uint64_t> start_bits;
  std::vector<uint64_t> ending_bits;
  unsigned summary_bits = 0;       // each vector holds 2^summary_bits bits
  uint32_t summarised_names = 0;   // names noted since the vectors were sized
};
extern file_table_state files;

void init_file_table();
// Frees every file with what it owns (prerequisites, variables, recipes)
// and the pattern rules sharing those recipes, and starts an empty table;
// the set-up of a fresh run (tests, fuzzing).
void reset_file_table();
file_entry* add_file_entry(const char* interned_name);
file_entry* find_file_entry(const char* name);
// False when the table surely has no entry `name` (a plain name: no
// leading "./"); true when find_file_entry must be asked.  A caller that
// takes a false for find_file_entry's answer calls file_table_counts_miss,
// so that the table's statistics stay those of the look-up.
bool file_table_may_hold(const char* name);
void file_table_counts_miss();
// The summary's key of a name's directory: the text before its last '/'
// (empty when it has none).  Names the summary is asked about hold no '\\'
// and begin with no "./", so they are split as find_file_entry matches them.
uint32_t file_name_directory_key(const char* directory, size_t length);
// False when no name the table has held is in that directory with a file
// part of these ends; true means "ask find_file_entry".  Counts nothing in
// the table's statistics.
bool file_table_may_hold_ends(uint32_t directory_key, name_ends ends);
// Follows merged_into links to the entry in force.
inline file_entry* resolve_file(file_entry* f) {
  while (f->merged_into) f = f->merged_into;
  return f;
}
dep_link* parse_prerequisites(char* text);
dep_link* enter_prerequisites(dep_link* list, const char* stem);
void expand_prerequisites(file_entry* file);
void merge_file_entry(file_entry* file, const char* new_name);
void rename_file_entry(file_entry* file, const char* new_name);
void set_recipe_state(file_entry* file, int state);
void apply_special_targets();
void remove_intermediate_files(bool on_interrupt);
void print_files_section();
void verify_file_strings();
dep_link* new_dep_link();
// Frees the links, and the owned texts of links still waiting for their
// second expansion.
void free_dep_list(dep_link* list);
// A copy link by link; texts awaiting second expansion are copied too.
dep_link* duplicate_dep_list(const dep_link* list);

