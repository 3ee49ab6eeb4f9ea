// The file table.  See files.h.
#include "rules/file_variables.h"
#include "rules/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/escapes.h"
#include "base/settings.h"
#include "base/strcache.h"
#include "base/util.h"
#include "platform/platform.h"
#include "rules/automatic.h"
#include "rules/names.h"
#include "rules/pattern_rules.h"
#include "rules/shuffle.h"
#include "vars/expand.h"


// Keeps one entry per known file name in a hash table and applies the rules that change those
// entries. Reading a makefile goes through parse_prerequisites, which splits text into links, and
// enter_prerequisites, which ties each link to an entry; expand_prerequisites does the same later
// for text left for second expansion. merge_file_entry and rename_file_entry rekey or fold
// entries, apply_special_targets turns special target names into flags, and the last functions
// delete intermediates, print the table and check its strings. All of it shares this one object,
// including a scratch lookup key and a bit summary of names, so init_file_table has to run before
// any entry is looked up or added.
file_table_state files;

namespace {

// Hashing, like comparison, depends on `hname` and not on `name`. Changing `hname` on an entry
// that sits in the table therefore needs a rekey, as merge_file_entry does.
uint32_t file_hash(const void* item) {
  return hash_string(static_cast<const file_entry*>(item)->hname);
}

uint32_t file_quick_hash(const void* item) {
  const char* name = static_cast<const file_entry*>(item)->hname;
  return hash_quick(name, strlen(name));
}

// Interned names that are equal share one pointer, so the pointer test settles most matches;
// strcmp covers a key built from an uninterned buffer.
int file_compare(const void* a, const void* b) {
  const char* x = static_cast<const file_entry*>(a)->hname;
  const char* y = static_cast<const file_entry*>(b)->hname;
  return x == y ? 0 : strcmp(x, y);
}

bool same_text(const char* a, const char* b) { return a == b || strcmp(a, b) == 0; }

// The table's functions read only `hname` of a key.
file_entry* lookup_key(const char* hname) {
  // The key is a single shared object that the next call overwrites, so use the result at once and
  // do not keep it across another lookup.
  files.lookup_entry.hname = hname;
  return &files.lookup_entry;
}

// Yields either the slot holding the match or a vacant one where the name can be inserted. The
// pointer is good only until an insertion rebuilds the table.
void** find_slot(const char* hname) {
  return hash_table_find_slot(files.file_table, lookup_key(hname));
}

// The entries of the table at this moment, each once.  Walks that may add
// entries work on this copy, since an insertion can rebuild the table.
std::vector<file_entry*> table_entries() {
  // Later rules of a double-colon target are not in the result; they hang off the head's
  // `colon_next`.
  std::vector<file_entry*> entries;
  entries.reserve(files.file_table.fill);
  hash_table_for_each(files.file_table, [&](void* item) {
    auto* f = static_cast<file_entry*>(item);
    // An entry renamed to a new name sits in two slots, so the flag marks it as taken; the loop
    // below clears the mark to leave the next call a clean start.
    if (f->flags & file_listed) return;
    f->flags |= file_listed;
    entries.push_back(f);
  });
  for (file_entry* f : entries) f->flags &= ~file_listed;
  return entries;
}

// The name is interned only on a miss, since a new entry keeps the pointer. Callers may thus pass
// text from a temporary buffer.
file_entry* find_or_add(const char* name) {
  file_entry* f = find_file_entry(name);
  return f ? f : add_file_entry(strcache_intern(name));
}

// ---------------------------------------------------------------------------
// Special targets.

// Calls `visit` for every entry of every prerequisite's double-colon chain,
// over every entry of the special target's own chain.
template <typename F>
void for_each_special_prerequisite(file_entry* special, F&& visit) {
  // A null `special` visits nothing, which lets callers pass the result of find_file_entry
  // directly even when the makefile lacks that target.
  for (file_entry* e = special; e; e = e->colon_next)
    for (dep_link* d = e->prerequisites; d; d = d->next) {
      // A prerequisite text still awaiting second expansion names no file.
      if (d->file == nullptr) continue;
      for (file_entry* f = d->file; f; f = f->colon_next) visit(f);
    }
}

bool is_target(const file_entry* f) { return f && (f->flags & file_is_target); }

// A special target given without prerequisites means "every file".
bool names_no_prerequisites(const file_entry* special) {
  // One rule without prerequisites is enough, even if other double-colon rules of the same target
  // list some. An absent target gives false.
  for (const file_entry* e = special; e; e = e->colon_next)
    if (!e->prerequisites) return true;
  return false;
}

// An .EXTRA_PREREQS value turned into resolved, marked links.
dep_link* extra_prerequisites_from(var_entry* v, file_entry* file) {
  // Recursive and appended values still hold unexpanded text; others are used as they are. The
  // string is a private copy because parsing needs a writable buffer.
  std::string text = (v->flags & (var_recursive | var_append))
                         ? expand_variable_value(v, file ? file->variables : nullptr)
                         : std::string(v->value);
  dep_link* list = parse_prerequisites(text.data());
  for (dep_link* d = list; d; d = d->next) {
    d->file = find_or_add(d->name);
    // The name points into memory the link does not own and is redundant once `file` is set, so it
    // is dropped, as for every resolved prerequisite.
    d->name = nullptr;
    d->flags |= dep_extra_prerequisite;
  }
  return list;
}

void add_extra_prerequisites(file_entry* f, const dep_link* global_extras) {
  dep_link* extras = nullptr;
  // A file with its own set looks only there: if that set lacks the variable, the global extras
  // are not used instead. The global list goes to targets without a set, each getting its own copy
  // because the links are spliced into its list.
  if (f->variables) {
    var_entry* v = find_variable_in_set(".EXTRA_PREREQS", 14, f->variables->set);
    if (v) extras = extra_prerequisites_from(v, f);
  } else if (f->flags & file_is_target) {
    extras = duplicate_dep_list(global_extras);
  }
  if (!extras) return;

  // A file must not depend on itself, so if it appears among the extras the whole list is dropped.
  // With extras "a b", the file b gets neither a nor b.
  for (dep_link* d = extras; d; d = d->next)
    if (d->file == f || same_text(d->file->name, f->name)) {
      free_dep_list(extras);
      return;
    }
  // Appending at the end leaves the order of the prerequisites from the rule as it was.
  dep_link** tail = &f->prerequisites;
  while (*tail) tail = &(*tail)->next;
  *tail = extras;
}

void apply_all_files_flags(file_entry* f) {
  // Flags set on a single file win over the all-files defaults, so the per-file special targets
  // must have been applied before this runs.
  if (files.all_files_secondary && !(f->flags & file_is_notintermediate))
    f->flags |= file_is_intermediate;
  if (files.all_files_notintermediate && !(f->flags & (file_is_intermediate | file_is_secondary)))
    f->flags |= file_is_notintermediate;
}

// ---------------------------------------------------------------------------
// The data base.

void print_rule_line(const file_entry* f) {
  // `colon_head` is set on each entry of a double-colon target, the head included, and so decides
  // between ":" and "::".
  printf("%s:%s", f->name, f->colon_head ? ":" : "");
  for (const dep_link* d = f->prerequisites; d; d = d->next)
    if (!(d->flags & dep_order_only))
      printf(" %s%s", (d->flags & dep_wait_before) ? ".WAIT " : "", dep_name(d));
  // Order-only links may stand anywhere in the list, so a second pass gathers them behind a single
  // '|', giving for example "t: a b | c".
  bool first_order_only = true;
  for (const dep_link* d = f->prerequisites; d; d = d->next)
    if (d->flags & dep_order_only) {
      printf(first_order_only ? " | %s%s" : " %s%s",
             (d->flags & dep_wait_before) ? ".WAIT " : "", dep_name(d));
      first_order_only = false;
    }
  putchar('\n');
}

void print_file(const file_entry* f) {
  putchar('\n');
  // The prefix is printed only when it differs from the last one shown, so the state carries over
  // from file to file; a tab is written as an empty value.
  if (f->recipe && f->recipe->prefix_char != files.printed_recipe_prefix) {
    files.printed_recipe_prefix = f->recipe->prefix_char;
    if (files.printed_recipe_prefix == '\t')
      puts(".RECIPEPREFIX = ");
    else
      printf(".RECIPEPREFIX = %c\n", files.printed_recipe_prefix);
  }
  if (f->variables) print_target_specific_variables(f);
  if (!(f->flags & file_is_target)) puts("# Not a target:");
  print_rule_line(f);

  if (f->flags & file_is_precious) puts("#  Precious file (prerequisite of .PRECIOUS).");
  if (f->flags & file_is_phony) puts("#  Phony target (prerequisite of .PHONY).");
  if (f->flags & file_is_command_line_target) puts("#  Command line target.");
  if (f->flags & file_dont_care) puts("#  A default, MAKEFILES, or -include/sinclude makefile.");
  if (f->flags & file_is_builtin) puts("#  Builtin rule");
  puts((f->flags & file_implicit_searched) ? "#  Implicit rule search has been done."
                                           : "#  Implicit rule search has not been done.");
  if (f->stem) printf("#  Implicit/static pattern stem: '%s'\n", f->stem);
  if (f->flags & file_is_intermediate) puts("#  File is an intermediate prerequisite.");
  if (f->flags & file_is_notintermediate) puts("#  File is a prerequisite of .NOTINTERMEDIATE.");
  if (f->flags & file_is_secondary) puts("#  File is secondary (prerequisite of .SECONDARY).");
  if (f->also_makes) {
    fputs("#  Also makes:", stdout);
    for (const dep_link* d = f->also_makes; d; d = d->next) printf(" %s", dep_name(d));
    putchar('\n');
  }

  switch (f->known_mtime) {
    case file_time_unknown:
      puts("#  Modification time never checked.");
      break;
    case file_time_nonexistent:
      puts("#  File does not exist.");
      break;
    case file_time_very_old:
      puts("#  File is very old.");
      break;
    default: {
      char text[file_time_text_size];
      printf("#  Last modified %s\n", format_file_time(f->known_mtime, text));
    }
  }
  puts((f->flags & file_has_been_updated) ? "#  File has been updated."
                                          : "#  File has not been updated.");

  switch (f->command_state) {
    case command_state_not_started:
    case command_state_finished:
      switch (f->update_result) {
        case update_result_success:
          puts("#  Successfully updated.");
          break;
        case update_result_question:
          puts("#  Needs to be updated (-q is set).");
          break;
        case update_result_failed:
          puts("#  Failed to be updated.");
          break;
        default:
          break;
      }
      break;
    case command_state_deps_running:
      puts("#  Dependencies recipe running (THIS IS A BUG).");
      break;
    case command_state_running:
      puts("#  Recipe currently running (THIS IS A BUG).");
      break;
    default:
      puts("#  Invalid value in 'command_state' member!");
      // abort need not flush stdio buffers, so both streams are flushed first or the message above
      // could be lost.
      fflush(stdout);
      fflush(stderr);
      abort();
  }

  if (f->variables) print_file_automatic_variables(f);
  if (f->recipe) print_recipe_text(f->recipe);
}

void verify_string(const char* owner, const char* field, const char* value) {
  // Null and empty strings pass. A failure is reported and the check goes on, so one run can list
  // several bad fields.
  if (value && *value && !strcache_contains(value))
    report_error(nullptr, "%s: Field '%s' not cached: %s", owner, field, value);
}

// In each blank-separated word, the first '%' becomes "$*": a static
// pattern's prerequisites meet their stem at second expansion.
std::string stem_references(const char* text) {
  std::string out;
  bool replaced_in_word = false;
  for (const char* p = text; *p; ++p) {
    if (is_white(*p)) {
      replaced_in_word = false;
    } else if (*p == '%' && !replaced_in_word) {
      out += "$*";
      replaced_in_word = true;
      continue;
    }
    out += *p;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The summary of the table's names.

namespace {

// The summary starts with 2^15 = 32768 bits, enough for 4096 names before it grows.
constexpr unsigned least_summary_bits = 15;

uint32_t summary_key(uint32_t directory_key, uint32_t end_key) {
  // The multiplication keeps equal directory and end keys from cancelling each other under the
  // exclusive or. Setting and testing bits must both go through this function, or names in the
  // table would be missed.
  uint32_t h = directory_key ^ (end_key * 0x85EBCA6Bu);
  return h ^ (h >> 13);
}

void set_summary_bit(std::vector<uint64_t>& words, uint32_t key) {
  const uint32_t bit = name_end_bit(key, files.summary_bits);
  // The upper part of the bit number picks the 64-bit word and the low six bits the place in it:
  // bit 130 is bit 2 of word 2.
  words[bit >> 6] |= uint64_t{1} << (bit & 63);
}

void summarise_name(const char* name) {
  const char* slash = strrchr(name, '/');
  // The directory is the text before the last slash, without the slash: "src/a.c" splits into
  // "src" and "a.c". Both "a.c" and "/a.c" get length 0 and share a key, which can cost an extra
  // lookup but hides no name.
  const size_t directory_length = slash ? size_t(slash - name) : 0;
  const char* file = slash ? slash + 1 : name;
  const uint32_t directory_key = file_name_directory_key(name, directory_length);
  const name_ends ends = ends_of_name(file, strlen(file));
  set_summary_bit(files.start_bits, summary_key(directory_key, ends.start));
  set_summary_bit(files.ending_bits, summary_key(directory_key, ends.ending));
}

void size_summary(unsigned bits) {
  files.summary_bits = bits;
  // Each word holds 64 = 2^6 bits, so 15 bits need 2^9 = 512 words. Old contents and the count are
  // wiped, so a caller that resizes a filled summary must enter the names again.
  files.start_bits.assign(size_t(1) << (bits - 6), 0);
  files.ending_bits.assign(size_t(1) << (bits - 6), 0);
  files.summarised_names = 0;
}

// Notes a name the table now holds an entry under.  Past one name per 8
// bits the summary is made four times larger, from the table's names.
void note_table_name(const char* name) {
  // With 15 bits the limit is 32768 / 8 = 4096, so the 4097th name triggers growth to 17 bits,
  // which then lasts for 16384 names. Keeping the bits sparse keeps false matches rare.
  if (++files.summarised_names > (uint32_t{1} << files.summary_bits) / 8) {
    size_summary(files.summary_bits + 2);
    hash_table_for_each(files.file_table, [](void* item) {
      summarise_name(static_cast<file_entry*>(item)->hname);
      ++files.summarised_names;
    });
  }
  // After a rebuild the name may be entered already; setting its bits again changes nothing.
  summarise_name(name);
}

}  // namespace

uint32_t file_name_directory_key(const char* directory, size_t length) {
  // Queries must build their directory key here, with the length excluding the final slash and 0
  // for no directory, to match what summarise_name stored.
  return hash_quick(directory, length);
}

bool file_table_may_hold_ends(uint32_t directory_key, name_ends ends) {
  auto bit_set = [](const std::vector<uint64_t>& words, uint32_t key) {
    const uint32_t bit = name_end_bit(key, files.summary_bits);
    return (words[bit >> 6] >> (bit & 63)) & 1;
  };
  // False is final: no name in the table has this directory with these ends. True is only a hint,
  // since the two bits may come from two different names or from a collision, so a real lookup
  // must follow.
  return bit_set(files.start_bits, summary_key(directory_key, ends.start)) &&
         bit_set(files.ending_bits, summary_key(directory_key, ends.ending));
}

// ---------------------------------------------------------------------------
// Entries.

// Most names the implicit rule search asks about have no entry: the
// table's filter answers those without reading a slot.
void init_file_table() {
  hash_table_init(files.file_table, 1000, file_hash, hash_no_step, file_compare);
  hash_table_use_filter(files.file_table, file_quick_hash);
  // The bit vectors are empty until this call, and both setting and testing bits index into them
  // without a check.
  size_summary(least_summary_bits);
}

void reset_file_table() {
  // Recipes and grouped-target lists are shared by the targets of one rule
  // (and pattern rules made from suffix rules share their file's recipe),
  // so each is freed once.
  std::unordered_set<recipe_info*> recipes;
  std::unordered_set<dep_link*> groups;
  // Pattern rules are read before discard_pattern_rules drops them; their recipes are only
  // collected here and freed at the end with those of the files.
  for (pattern_rule* r = pattern_rules.pattern_rules_head; r; r = r->next)
    if (r->recipe) recipes.insert(r->recipe);
  discard_pattern_rules();
  if (files.file_table.slots) {
    // An entry renamed to a new name is in the table under both names, and
    // a double-colon chain merged into another file is reached from both
    // heads: every entry is freed once.
    std::unordered_set<file_entry*> entries;
    // Everything is gathered before anything is freed, because the walk reads `colon_next` of
    // entries that a freeing loop would already have released.
    hash_table_for_each(files.file_table, [&](void* item) {
      for (auto* f = static_cast<file_entry*>(item); f; f = f->colon_next) entries.insert(f);
    });
    for (file_entry* f : entries) {
      free_dep_list(f->prerequisites);
      // Groups and recipes may be shared, so they go into sets for later. Prerequisite lists
      // belong to one entry each: merge_file_entry clears the old entry's pointer when it hands
      // its list over.
      if (f->also_makes) groups.insert(f->also_makes);
      if (f->recipe) recipes.insert(f->recipe);
      if (f->variables) discard_variable_set(f->variables);
      free(f);
    }
    hash_table_free(files.file_table, false);
  }
  for (dep_link* group : groups) free_dep_list(group);
  for (recipe_info* recipe : recipes) {
    free(recipe->text);
    if (recipe->lines)
      for (unsigned i = 0; i < recipe->line_count; ++i) free(recipe->lines[i]);
    free(recipe->lines);
    free(recipe->line_flags);
    free(recipe);
  }
  // Assigning a fresh state clears the all-files switches and the summary as well, and the new
  // init leaves an empty table ready for use.
  files = file_table_state{};
  init_file_table();
}

// The pointer is stored as it is, so the name must come from the string cache. For a plain target
// the call returns the existing entry; for a double-colon target it makes a new entry on each
// call, so use find_file_entry merely to look.
file_entry* add_file_entry(const char* interned_name) {
  void** slot = find_slot(interned_name);
  auto* existing = hash_slot_is_vacant(*slot) ? nullptr : static_cast<file_entry*>(*slot);
  if (existing && !existing->colon_head) {
    // Being entered again means the file is no longer known from the built-in rules alone.
    existing->flags &= ~file_is_builtin;
    return existing;
  }

  // Zeroed memory gives null links and cleared flags, so only fields that need another value are
  // set below.
  auto* f = static_cast<file_entry*>(checked_zero_alloc(sizeof(file_entry)));
  f->name = interned_name;
  f->hname = interned_name;
  f->update_result = update_result_none;
  if (existing) {
    // Another rule of a double-colon target: the table keeps the first.
    f->colon_head = existing;
    // The old last entry must be linked before `colon_last` moves on. Only the head's `colon_last`
    // is kept up to date, which makes appending possible without walking the chain.
    existing->colon_last->colon_next = f;
    existing->colon_last = f;
  } else {
    // A lone entry is its own last, so the first append to a chain needs no special case.
    f->colon_last = f;
    hash_table_insert_at(files.file_table, f, slot);
    note_table_name(interned_name);
  }
  return f;
}

file_entry* find_file_entry(const char* name) {
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  // Strips repeated "./" prefixes with any extra separators: "././/a.c" first becomes ".//a.c",
  // then "a.c". A name such as "../a.c" is left alone because its second character is no
  // separator.
  while (name[0] == '.' && is_separator(name[1])) {
    name += 2;
    while (is_separator(*name)) ++name;
  }
  // Both an empty name and one that was nothing but "./" prefixes are looked up as "./".
  if (*name == '\0') name = "./";
  return static_cast<file_entry*>(hash_table_find(files.file_table, lookup_key(name)));
}

bool file_table_may_hold(const char* name) {
  // Unlike find_file_entry, this takes the name as it stands, so a leading "./" must already have
  // been stripped.
  return hash_table_may_hold(files.file_table, lookup_key(name));
}

// Lets a caller that ruled a name out without a table lookup still have it counted in the table's
// statistics.
void file_table_counts_miss() { ++files.file_table.lookups; }

dep_link* new_dep_link() { return static_cast<dep_link*>(checked_zero_alloc(sizeof(dep_link))); }

void free_dep_list(dep_link* list) {
  while (list) {
    dep_link* next = list->next;
    // A link owns its name only while it awaits second expansion; otherwise the name is null or
    // belongs to someone else and must not be freed.
    if (list->flags & dep_needs_second_expansion) free(const_cast<char*>(list->name));
    free(list);
    list = next;
  }
}

dep_link* duplicate_dep_list(const dep_link* list) {
  dep_link* head = nullptr;
  dep_link** tail = &head;
  for (const dep_link* d = list; d; d = d->next) {
    dep_link* copy = new_dep_link();
    *copy = *d;
    copy->next = nullptr;
    // A shuffle order names links of the original list.
    copy->shuffle_slot = nullptr;
    // Text awaiting second expansion is owned by its link, so the copy needs its own; sharing it
    // would free it twice. Other names and `file` pointers are shared.
    if ((d->flags & dep_needs_second_expansion) && d->name) copy->name = checked_strdup(d->name);
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

dep_link* parse_prerequisites(char* text) {
  char* p = text;
  // The splitter stops at '|' and leaves `p` there. It allocates elements of the given size, and
  // the cast relies on dep_link beginning with the fields the splitter fills in.
  dep_link* list = reinterpret_cast<dep_link*>(
      split_names(&p, sizeof(dep_link), class_pipe, nullptr, split_wait_markers));
  dep_link** tail = &list;
  while (*tail) tail = &(*tail)->next;
  // Everything after a '|' is order-only; a second '|' changes nothing.
  while (*p == '|') {
    ++p;
    dep_link* order_only = reinterpret_cast<dep_link*>(
        split_names(&p, sizeof(dep_link), class_pipe, nullptr, split_wait_markers));
    // For "a b | c | d" the first call yields a and b, and two rounds of this loop add c and d,
    // both marked order-only.
    for (dep_link* d = order_only; d; d = d->next) d->flags |= dep_order_only;
    *tail = order_only;
    while (*tail) tail = &(*tail)->next;
  }
  return list;
}

// Takes over the list and returns what is left of it, so callers must use the result: with a stem,
// links can disappear, even the first.
dep_link* enter_prerequisites(dep_link* list, const char* stem) {
  if (stem) {
    // Each link keeps this pointer, so the stem must outlive the caller's buffer.
    stem = strcache_intern(stem);
    dep_link** link = &list;
    while (*link) {
      dep_link* d = *link;
      std::string name = d->name;
      char* percent = find_unescaped_percent(name.data());
      // The search for '%' may shorten the text in place, so the string is cut back to its
      // terminator before the replacement. With stem "foo", "%.c" then becomes "foo.c".
      name.resize(strlen(name.c_str()));
      if (percent) name.replace(size_t(percent - name.data()), 1, stem);
      if (name.empty()) {
        *link = d->next;
        // Cutting the link off first makes free_dep_list release this one alone and not the rest
        // of the list.
        d->next = nullptr;
        free_dep_list(d);
        continue;
      }
      d->name = strcache_intern(name.c_str());
      d->flags |= dep_static_pattern;
      d->stem = stem;
      link = &d->next;
    }
  }

  for (dep_link* d = list; d; d = d->next) {
    // Such a link keeps its text and its static pattern mark, both of which expand_prerequisites
    // needs later.
    if (d->flags & dep_needs_second_expansion) continue;
    d->file = find_or_add(d->name);
    d->flags &= ~dep_static_pattern;
    d->name = nullptr;
    // Names built from a stem do not count as mentioned by the makefile.
    if (!stem) d->file->flags |= file_mentioned_explicitly;
  }
  return list;
}

void expand_prerequisites(file_entry* file) {
  if (file->flags & file_prerequisites_expanded) return;
  // Set before the work starts, so a later or nested call for the same file returns at once and
  // does not touch a list that is being rewritten.
  file->flags |= file_prerequisites_expanded;

  bool variables_ready = false;
  bool any_expanded = false;
  dep_link** link = &file->prerequisites;
  while (*link) {
    dep_link* d = *link;
    if (!d->name || !(d->flags & dep_needs_second_expansion)) {
      link = &d->next;
      continue;
    }

    char* text = const_cast<char*>(d->name);
    // `source` is a copy, which lets the link's own text be freed right after the expansion.
    std::string source = (d->flags & dep_static_pattern) && strchr(text, '%')
                             ? stem_references(text)
                             : std::string(text);
    // The variable chain is prepared once and only when some link needs expanding, so files with
    // ordinary prerequisites skip that cost.
    if (!variables_ready) {
      prepare_file_variables(file, false);
      variables_ready = true;
    }
    // Done again for each link, because links may carry different stems; a link's own stem wins
    // over the file's.
    set_file_automatic_variables(file, d->stem ? d->stem : file->stem);
    std::string expanded = expand_text_for_file(source.c_str(), file);
    free(text);
    d->name = nullptr;
    any_expanded = true;

    dep_link* fresh = parse_prerequisites(expanded.data());
    if (!fresh) {
      *link = d->next;
      // Only this link is released, its text being gone already; free_dep_list would follow `next`
      // and destroy the remaining prerequisites.
      free(d);
      continue;
    }
    dep_link* last = fresh;
    for (dep_link* n = fresh;; n = n->next) {
      n->file = find_or_add(n->name);
      n->name = nullptr;
      // The new links inherit the stem, while their order-only marks come from parsing, so a '|'
      // produced by the expansion takes effect.
      n->stem = d->stem;
      if (!d->stem) n->file->flags |= file_mentioned_explicitly;
      last = n;
      if (!n->next) break;
    }
    // The new links take the old one's place in the list, and the walk resumes behind them, since
    // they are resolved already.
    last->next = d->next;
    *link = fresh;
    free(d);
    link = &last->next;
  }

  // Expansion has replaced links, so an order made for the old list no longer fits.
  if (any_expanded) shuffle_prerequisites(file->prerequisites);
}

// Makes the file answer to `new_name` while `name` keeps the old spelling. If the new name is
// free, the same entry is entered under it too; otherwise the contents are folded into the entry
// found there, and the old one points to it through `merged_into`.
void merge_file_entry(file_entry* file, const char* new_name) {
  file->flags &= ~file_is_builtin;
  if (same_text(new_name, file->hname)) return;

  const char* old_hname = file->hname;
  file_entry* from = resolve_file(file);
  // The table holds the first entry of a double-colon chain, and renaming
  // it renames the whole chain.
  if (from->colon_head) from = from->colon_head;
  void** old_slot = hash_table_find_slot(files.file_table, from);
  // The entry must be the one the table holds under its old name; going on otherwise would rekey a
  // slot that belongs to another entry.
  if (!same_text(from->hname, old_hname) || *old_slot != from) abort();

  void** slot = find_slot(new_name);
  for (file_entry* f = from; f; f = f->colon_next) f->hname = new_name;
  // The slot was filled under the old name's hash, so the table has to be told that its key
  // changed. `slot` stays valid here, as nothing has been inserted since it was found.
  hash_table_rekey_at(files.file_table, old_slot);
  note_table_name(new_name);
  if (hash_slot_is_vacant(*slot)) {
    // The old slot keeps the entry too: a walk of the table meets it twice.
    hash_table_insert_at(files.file_table, from, slot);
    return;
  }

  auto* to = static_cast<file_entry*>(*slot);
  // A recipe is taken over only if the target entry has none. When both have different ones, the
  // target's stays and the user is told which is ignored; the same shared recipe causes no
  // message.
  if (from->recipe && !to->recipe) {
    to->recipe = from->recipe;
  } else if (from->recipe && to->recipe && from->recipe != to->recipe) {
    const source_loc* where = &from->recipe->source;
    if (where->file)
      report_error(where, "Recipe was specified for file '%s' at %s:%lu,", from->name,
                   where->file, where->line);
    else
      report_error(where, "Recipe for file '%s' was found by implicit rule search,", from->name);
    report_error(where, "but '%s' is now considered the same file as '%s'.", from->name,
                 to->name);
    report_error(where, "Recipe for '%s' will be ignored in favor of the one for '%s'.",
                 from->name, to->name);
  }

  dep_link** tail = &to->prerequisites;
  while (*tail) tail = &(*tail)->next;
  *tail = from->prerequisites;
  // The links now belong to `to`; leaving them here as well would free them twice in
  // reset_file_table.
  from->prerequisites = nullptr;

  join_variable_chains(&to->variables, from->variables);

  // Single-colon and double-colon rules cannot be mixed for one file, but an entry that is no
  // target has no rules to conflict, so it may be merged either way.
  if (to->colon_head && !from->colon_head && (from->flags & file_is_target))
    report_fatal(nullptr, "can't rename single-colon '%s' to double-colon '%s'", from->name,
                 new_name);
  if (!to->colon_head && from->colon_head) {
    if (to->flags & file_is_target)
      report_fatal(nullptr, "can't rename double-colon '%s' to single-colon '%s'", from->name,
                   new_name);
    // The new entry heads the chain in place of the old one.
    to->colon_head = to;
    to->colon_next = from->colon_next;
    // If the old head was the only entry, its `colon_last` was itself and must become `to`;
    // otherwise the old last entry stays the last.
    to->colon_last = from->colon_last == from ? to : from->colon_last;
    for (file_entry* f = to->colon_next; f; f = f->colon_next) f->colon_head = to;
  }

  if (from->known_mtime > to->known_mtime) to->known_mtime = from->known_mtime;
  to->mtime_before_recipe = from->mtime_before_recipe;

  // Flags missing from this list, such as file_is_intermediate and file_dont_care, are not carried
  // over: the surviving entry keeps its own.
  constexpr uint32_t merged_flags =
      file_is_precious | file_is_loaded | file_implicit_searched | file_being_updated |
      file_has_been_updated | file_is_target | file_is_command_line_target | file_is_phony |
      file_mentioned_explicitly | file_is_secondary | file_is_notintermediate |
      file_vpath_name_ignored | file_prerequisites_expanded;
  to->flags |= from->flags & merged_flags;
  to->flags &= ~file_is_builtin;
  from->merged_into = to;
}

void rename_file_entry(file_entry* file, const char* new_name) {
  merge_file_entry(file, new_name);
  // Merging changes only `hname`; this brings the displayed `name` in line, also when the new name
  // equalled the old `hname` and the merge did nothing.
  for (file_entry* f = file; f; f = f->colon_next) f->name = f->hname;
}

void set_recipe_state(file_entry* file, int state) {
  file->command_state = state;
  // Other files made by the same recipe are only moved forward, so one that is already further
  // along is not set back. This relies on the state constants rising in the order of progress.
  for (dep_link* d = file->also_makes; d; d = d->next)
    if (d->file && d->file->command_state < state) d->file->command_state = state;
}

// ---------------------------------------------------------------------------
// Special targets.

void apply_special_targets() {
  files.special_targets_applied = true;

  for_each_special_prerequisite(find_file_entry(".PRECIOUS"),
                                [](file_entry* f) { f->flags |= file_is_precious; });
  for_each_special_prerequisite(find_file_entry(".LOW_RESOLUTION_TIME"),
                                [](file_entry* f) { f->flags |= file_low_resolution_time; });
  for_each_special_prerequisite(find_file_entry(".PHONY"), [](file_entry* f) {
    f->flags |= file_is_target | file_is_phony;
    // Recording the file as nonexistent up front means a phony target counts as missing even if a
    // file of that name is on disk.
    f->known_mtime = file_time_nonexistent;
    f->mtime_before_recipe = file_time_nonexistent;
  });

  // Must come before .INTERMEDIATE and .SECONDARY, whose conflict checks read the flag set here.
  if (names_no_prerequisites(find_file_entry(".NOTINTERMEDIATE")))
    files.all_files_notintermediate = true;
  for_each_special_prerequisite(find_file_entry(".NOTINTERMEDIATE"),
                                [](file_entry* f) { f->flags |= file_is_notintermediate; });

  for_each_special_prerequisite(find_file_entry(".INTERMEDIATE"), [](file_entry* f) {
    if (f->flags & file_is_notintermediate)
      report_fatal(nullptr, "%s cannot be both .NOTINTERMEDIATE and .INTERMEDIATE", f->name);
    f->flags |= file_is_intermediate;
  });

  if (names_no_prerequisites(find_file_entry(".SECONDARY"))) files.all_files_secondary = true;
  for_each_special_prerequisite(find_file_entry(".SECONDARY"), [](file_entry* f) {
    if (f->flags & file_is_notintermediate)
      report_fatal(nullptr, "%s cannot be both .NOTINTERMEDIATE and .SECONDARY", f->name);
    f->flags |= file_is_intermediate | file_is_secondary;
  });

  if (files.all_files_notintermediate && files.all_files_secondary)
    report_fatal(nullptr, ".NOTINTERMEDIATE and .SECONDARY are mutually exclusive");

  if (is_target(find_file_entry(".EXPORT_ALL_VARIABLES"))) variable_store.export_all_variables = true;

  if (file_entry* ignore = find_file_entry(".IGNORE"); is_target(ignore)) {
    if (names_no_prerequisites(ignore)) switches.ignore_errors_switch = 1;
    for_each_special_prerequisite(ignore,
                                  [](file_entry* f) { f->extra_line_flags |= line_ignore_errors; });
  }
  if (file_entry* silent = find_file_entry(".SILENT"); is_target(silent)) {
    if (names_no_prerequisites(silent)) switches.silent_switch = 1;
    for_each_special_prerequisite(silent,
                                  [](file_entry* f) { f->extra_line_flags |= line_silent; });
  }
  if (file_entry* notparallel = find_file_entry(".NOTPARALLEL"); is_target(notparallel)) {
    if (names_no_prerequisites(notparallel)) files.notparallel_on = true;
    for_each_special_prerequisite(notparallel, [](file_entry* f) {
      // Starts at the second prerequisite: for "t: a b c" the mark goes on b and c, so each waits
      // for those before it.
      if (f->prerequisites)
        for (dep_link* d = f->prerequisites->next; d; d = d->next) d->flags |= dep_wait_before;
    });
  }

  dep_link* global_extras = nullptr;
  if (var_entry* v = find_variable_in_set(".EXTRA_PREREQS", 14, &variable_store.global_variables))
    global_extras = extra_prerequisites_from(v, nullptr);

  // Extra prerequisites may enter new files; those are visited in a further
  // round so that the all-files flags reach them as well.
  std::vector<file_entry*> applied;
  for (;;) {
    // A fresh copy is taken each round, because adding extras can enter files and rebuild the
    // table.
    std::vector<file_entry*> entries = table_entries();
    bool any_new = false;
    for (file_entry* f : entries) {
      // The mark limits later rounds to entries that are new since the last one; without it,
      // earlier files would get the extras again. The loop ends when a round finds no new entry.
      if (f->flags & file_all_files_applied) continue;
      f->flags |= file_all_files_applied;
      applied.push_back(f);
      any_new = true;
      apply_all_files_flags(f);
      add_extra_prerequisites(f, global_extras);
    }
    if (!any_new) break;
  }
  for (file_entry* f : applied) f->flags &= ~file_all_files_applied;
  // Targets received copies, so the original list is still owned here.
  free_dep_list(global_extras);
}

// ---------------------------------------------------------------------------
// Intermediate files.

void remove_intermediate_files(bool on_interrupt) {
  // Files made for a makefile were really made, whatever the command line
  // asked for the goals.
  const update_mode mode = run.makefile_mode ? *run.makefile_mode : requested_update_mode();
  // Collecting compile commands (--compdb) made and removes nothing.
  if (mode.question || mode.touch || files.all_files_secondary || files.all_files_notintermediate ||
      switches.compdb_shared)
    return;
  // An interrupted dry run made no files, so there is nothing to delete or announce.
  if (on_interrupt && mode.just_print) return;

  bool batch_started = false;  // a name was handled since the last failure
  bool names_printed = false;
  for (file_entry* f : table_entries()) {
    if (!(f->flags & file_is_intermediate)) continue;
    // Precious files are kept, unless they are also marked file_dont_care.
    if ((f->flags & file_is_precious) && !(f->flags & file_dont_care)) continue;
    if (f->flags & (file_is_secondary | file_is_notintermediate | file_is_command_line_target))
      continue;
    // No update was attempted for this file, so whatever is on disk was not made by this run.
    if (f->update_result == update_result_none) continue;

    int failure = 0;
    if (!mode.just_print && os_unlink(f->name) != 0) {
      failure = os_last_error();
      // A file that is already gone is passed over without a message.
      if (failure == ENOENT) continue;
    }
    // These files are removed silently, and a failure to remove them is not reported either.
    if (f->flags & file_dont_care) continue;

    if (on_interrupt) {
      report_error(nullptr, "*** Deleting intermediate file '%s'", f->name);
    } else {
      if (!batch_started && debug_enabled(debug_basic)) {
        fputs("Removing intermediate files...\n", stdout);
        fflush(stdout);
      }
      if (!switches.silent_switch) {
        // The names form one line such as "rm a b c". A failure breaks the line with its own
        // message and resets `batch_started`, so the next name begins with "rm " again.
        fputs(batch_started ? " " : "rm ", stdout);
        fputs(f->name, stdout);
        fflush(stdout);
        names_printed = true;
      }
      batch_started = true;
    }
    if (failure) {
      // The output calls above may have overwritten the system error, so the saved one is put back
      // before it is reported.
      os_set_last_error(failure);
      report_system_error("\nunlink: ", f->name);
      batch_started = false;
    }
  }
  if (names_printed && !on_interrupt) {
    putchar('\n');
    fflush(stdout);
  }
}

// ---------------------------------------------------------------------------
// The data base and its check.

void print_files_section() {
  puts("\n# Files");
  // Printing starts from the default prefix, so the first file using another one gets a
  // .RECIPEPREFIX line.
  files.printed_recipe_prefix = '\t';
  hash_table_for_each(files.file_table, [](void* item) {
    auto* first = static_cast<file_entry*>(item);
    if (switches.no_builtin_rules_switch && (first->flags & file_is_builtin)) return;
    for (file_entry* f = first; f; f = f->colon_next) print_file(f);
  });
  fputs("\n# files hash-table stats:\n# ", stdout);
  hash_table_print_stats(files.file_table, stdout);
}

void verify_file_strings() {
  hash_table_for_each(files.file_table, [](void* item) {
    for (auto* f = static_cast<file_entry*>(item); f; f = f->colon_next) {
      verify_string(f->name, "name", f->name);
      verify_string(f->name, "hname", f->hname);
      verify_string(f->name, "stem", f->stem);
      for (const dep_link* d = f->prerequisites; d; d = d->next) {
        // Text awaiting second expansion is allocated separately and not cached, so checking it
        // would raise a false report.
        if (!(d->flags & dep_needs_second_expansion)) verify_string(dep_name(d), "name", d->name);
        verify_string(dep_name(d), "stem", d->stem);
      }
    }
  });
}
