// Implicit rule search: finding a pattern rule that can make a file that
// has no recipe of its own.
//
// The file's name is matched against every target pattern of the rule list;
// the candidates are tried shortest stem first.  A candidate succeeds when
// each of its prerequisites exists, ought to exist (it is a target or named
// by the file itself), or is found by directory search; a second pass also
// lets a prerequisite be made by another implicit rule, found by a nested
// search on a temporary record.  Existence questions go to the directory
// cache, and names a nested search could not make are recorded there as
// impossible, so no later search asks again.
#include "rules/file_variables.h"
#include "rules/implicit.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "base/strcache.h"
#include "base/util.h"
#include "platform/platform.h"
#include "rules/archive_names.h"
#include "rules/automatic.h"
#include "rules/dircache.h"
#include "rules/files.h"
#include "rules/names.h"
#include "rules/pattern_rules.h"
#include "rules/shuffle.h"
#include "rules/vpath.h"
#include "vars/expand.h"
#include "vars/variables.h"

namespace {

// A longer stem cannot name a file on any system we run on.
constexpr size_t max_stem_length = 4096;

struct prerequisite_shape;

// A rule whose target pattern matched the name.
struct candidate_rule {
  pattern_rule* rule;     // null once rejected for this search
  const prerequisite_shape* first;  // of the rule's first prerequisite
  size_t stem_length;     // includes the directory part when dir_split
  unsigned target_index;  // the target pattern that matched
  bool dir_split;         // matched against the file part; the directory goes back on the stem
  bool droppable;         // not terminal, and one of its targets matches anything
};

// Flags of a candidate prerequisite.
constexpr uint32_t prereq_order_only = 1;
constexpr uint32_t prereq_extra = 2;  // from .EXTRA_PREREQS: left out of automatic variables
constexpr uint32_t prereq_named_explicitly = 4;
constexpr uint32_t prereq_wait = 8;

// One prerequisite of the candidate being tried.
struct candidate_prerequisite {
  const char* name;          // interned, or in the level's name store
  const char* rule_text;     // the rule's prerequisite text it came from (interned)
  const char* pattern;       // for an intermediate: the target pattern of the rule making it
  file_entry* intermediate;  // temporary record a nested search filled in, or null
  uint32_t flags;            // prereq_*
};

// Candidate names are built here and stay here until their candidate is
// decided: only the names a rule keeps are interned, so that the thousands
// of names tried for files no rule makes cost neither the string cache nor
// its table anything.
struct name_store {
  static constexpr size_t block_size = 4096;
  std::vector<std::unique_ptr<char[]>> blocks;  // reused from search to search
  std::vector<std::unique_ptr<char[]>> large;   // names longer than a block
  size_t block = 0;                             // the block being filled
  size_t used = 0;                              // bytes used in it

  // Room for a text of `length` bytes and its NUL.
  char* allocate(size_t length) {
    const size_t n = length + 1;
    if (n > block_size) {
      large.push_back(std::make_unique<char[]>(n));
      return large.back().get();
    }
    if (blocks.empty() || used + n > block_size) {
      if (!blocks.empty()) ++block;
      if (block == blocks.size()) blocks.push_back(std::make_unique<char[]>(block_size));
      used = 0;
    }
    char* p = blocks[block].get() + used;
    used += n;
    return p;
  }
  void clear() {
    block = 0;
    used = 0;
    large.clear();
  }
};

// The directories the summaries were asked about in a search: the
// directory part of a prerequisite pattern (its head, numbered by the rule
// index) after the searched name's directory or alone.  Looking one up
// again would change nothing: only a command moves the cache on.  A nested
// search starts with those of the search around it that hold for it too.
struct directory_memo {
  uint32_t head;
  bool dir_split;
  uint32_t command_count;  // when looked up
  void* directory;         // find_name_directory's record
  uint32_t key;            // file_name_directory_key of the same text
};

// The arrays of one nesting level, reused by every search at that level so
// that a search allocates nothing once the program has warmed up.
struct search_buffers {
  std::vector<candidate_rule> candidates;
  std::vector<candidate_prerequisite> prerequisites;
  name_store names;  // what `prerequisites` names, unless interned
  static constexpr unsigned memo_slots = 8;
  directory_memo memos[memo_slots];  // of the search at this level
  unsigned memo_count = 0;
  file_entry* spare_record = nullptr;  // a cleared record for the next nested search
  ~search_buffers() { free(spare_record); }
};
// The target patterns of the rule list, by the last byte of the text after
// their '%': a name can only match a pattern whose suffix ends the way the
// name does, or one whose suffix is empty.  Both lists keep the order of
// the rule list, so merging them walks the matching patterns in that order.
bool pattern_has_directory(const char* pattern);
bool has_match_anything_target(const pattern_rule* rule);

// What the summaries need of a rule's first prerequisite, measured once:
// the pattern as prefix, '%' and suffix.
struct prerequisite_shape {
  const dep_link* link;    // the rule's first prerequisite when measured
  // Read as it is (no second expansion), holds a '%', no byte the name
  // splitter acts on, and no '/' after the '%'.
  bool summarised;
  const char* prefix;
  uint32_t prefix_length;
  int32_t prefix_slash;    // offset of the prefix's last '/', or -1
  uint32_t head;           // the prefix before that '/': 1 + its index among the
                           // rule index's heads; 0 when there is none
  const char* suffix;
  uint32_t suffix_length;
};

struct target_ref {
  pattern_rule* rule;
  const prerequisite_shape* first;
  uint32_t ordinal;  // of the rule in the list
  uint32_t target;   // index of the pattern among the rule's targets
  // What matching needs of the pattern, measured once.
  uint32_t length;
  uint32_t prefix_length;  // before the '%'
  bool has_directory;
  // Copied from the rule, so that passing over a pattern reads this array
  // only.
  bool terminal;
  bool makes_something;  // has prerequisites or a recipe
  bool droppable;        // not terminal, and one of its targets matches anything
  const char* text;      // the pattern
  const char* suffix;    // just past its '%'
};
// Rules that only cancel others (prerequisites without a recipe) are left
// out: they match nothing.
struct rule_index {
  uint32_t changes = ~uint32_t(0);  // pattern_rules_changes it was built at
  std::vector<target_ref> by_last_byte[256];
  std::vector<target_ref> empty_suffix;
  // The same less the match-anything patterns of rules that are not
  // terminal, which a nested search never tries.
  std::vector<target_ref> empty_suffix_nested;
  std::vector<prerequisite_shape> first_prerequisites;  // by rule, for target_ref::first
  // Some rule's prerequisites are expanded a second time, which can run
  // commands ($(shell)) in the middle of a search.
  bool second_expansion = false;
};
struct implicit_search_state {
  // Indexed by recursion count; owned through pointers so that a deeper
  // level being added does not move a shallower level's arrays.
  std::vector<std::unique_ptr<search_buffers>> buffers_by_level;
  rule_index target_index;
};
implicit_search_state implicit_search;

search_buffers& buffers_for(unsigned level) {
  while (implicit_search.buffers_by_level.size() <= level) {
    auto buffers = std::make_unique<search_buffers>();
    buffers->candidates.reserve(size_t(pattern_rules.most_pattern_targets) *
                                pattern_rules.num_pattern_rules);
    buffers->prerequisites.reserve(pattern_rules.most_pattern_prereqs);
    implicit_search.buffers_by_level.push_back(std::move(buffers));
  }
  return *implicit_search.buffers_by_level[level];
}

bool has_plain_bytes(const char* text, size_t length);

void measure_first_prerequisite(const pattern_rule* rule, prerequisite_shape& shape,
                                std::vector<std::string>& heads) {
  const dep_link* d = rule->prerequisites;
  shape.link = d;
  if (!d || (d->flags & dep_needs_second_expansion)) return;
  const char* pattern = dep_name(d);
  const char* percent = strchr(pattern, '%');
  if (!percent || !has_plain_bytes(pattern, strlen(pattern)) || strchr(percent + 1, '/')) return;
  shape.summarised = true;
  shape.prefix = pattern;
  shape.prefix_length = static_cast<uint32_t>(percent - pattern);
  const char* slash = find_last_byte(pattern, '/', shape.prefix_length);
  shape.prefix_slash = slash ? static_cast<int32_t>(slash - pattern) : -1;
  if (slash) {
    // Few patterns have a directory part ("RCS/", "SCCS/s."): a list of
    // those seen numbers them.  Nothing is interned, so the string cache's
    // statistics stay those of the search.
    const std::string head(pattern, size_t(slash - pattern));
    auto found = std::find(heads.begin(), heads.end(), head);
    shape.head = static_cast<uint32_t>(found - heads.begin()) + 1;
    if (found == heads.end()) heads.push_back(head);
  }
  shape.suffix = percent + 1;
  shape.suffix_length = static_cast<uint32_t>(strlen(percent + 1));
}

const rule_index& current_rule_index() {
  rule_index& index = implicit_search.target_index;
  if (index.changes == pattern_rules.pattern_rules_changes) return index;
  for (auto& list : index.by_last_byte) list.clear();
  index.empty_suffix.clear();
  index.empty_suffix_nested.clear();
  index.second_expansion = false;
  // The target references point into this array: it is sized first.
  size_t rule_count = 0;
  for (pattern_rule* rule = pattern_rules.pattern_rules_head; rule; rule = rule->next) ++rule_count;
  index.first_prerequisites.assign(rule_count, prerequisite_shape{});
  std::vector<std::string> heads;
  uint32_t ordinal = 0;
  for (pattern_rule* rule = pattern_rules.pattern_rules_head; rule; rule = rule->next, ++ordinal) {
    if (rule->prerequisites && !rule->recipe) continue;
    for (const dep_link* d = rule->prerequisites; d; d = d->next)
      if (d->flags & dep_needs_second_expansion) index.second_expansion = true;
    prerequisite_shape& first = index.first_prerequisites[ordinal];
    measure_first_prerequisite(rule, first, heads);
    const bool droppable = !rule->terminal && has_match_anything_target(rule);
    for (unsigned i = 0; i < rule->target_count; ++i) {
      const char* target = rule->targets[i];
      const size_t suffix_length =
          rule->target_lengths[i] - size_t(rule->target_suffixes[i] - target);
      const target_ref ref{rule,
                           &first,
                           ordinal,
                           i,
                           rule->target_lengths[i],
                           static_cast<uint32_t>(rule->target_suffixes[i] - target - 1),
                           pattern_has_directory(target),
                           rule->terminal != 0,
                           rule->prerequisites || rule->recipe,
                           droppable,
                           target,
                           rule->target_suffixes[i]};
      if (suffix_length == 0) {
        index.empty_suffix.push_back(ref);
        if (!(ref.length == 1 && !ref.terminal)) index.empty_suffix_nested.push_back(ref);
      } else {
        index.by_last_byte[static_cast<unsigned char>(target[rule->target_lengths[i] - 1])]
            .push_back(ref);
      }
    }
  }
  index.changes = pattern_rules.pattern_rules_changes;
  return index;
}

bool drive_letters() { return host_traits().drive_letters; }

bool has_drive_prefix(const char* name) {
  return drive_letters() && isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// Length of the directory part of a name, separator included; 0 when none.
size_t directory_length(const char* name) {
  const char* separator = strrchr(name, '/');
  if (drive_letters()) {
    const char* backslash = strrchr(name, '\\');
    if (backslash && (!separator || backslash > separator)) separator = backslash;
    if (!separator && has_drive_prefix(name)) separator = name + 1;
  }
  return separator ? size_t(separator - name) + 1 : 0;
}

bool pattern_has_directory(const char* pattern) {
  if (strchr(pattern, '/')) return true;
  return drive_letters() && (strchr(pattern, '\\') || has_drive_prefix(pattern));
}

bool has_match_anything_target(const pattern_rule* rule) {
  for (unsigned i = 0; i < rule->target_count; ++i)
    if (rule->target_lengths[i] == 1) return true;
  return false;
}

// The name need not be interned: a new entry interns it.
file_entry* find_or_enter(const char* name) {
  file_entry* f = find_file_entry(name);
  return f ? resolve_file(f) : add_file_entry(strcache_intern(name));
}

file_entry* new_temporary_record(const char* name) {
  auto* f = static_cast<file_entry*>(checked_zero_alloc(sizeof(file_entry)));
  f->name = f->hname = name;
  return f;
}

// Frees what a nested search gave a temporary record; the recipe belongs to
// the rule and stays.
void clear_temporary_record(file_entry* f) {
  if (f->variables) discard_variable_set(f->variables);
  if (f->pattern_variables) discard_variable_set(f->pattern_variables);
  free_dep_list(f->prerequisites);
  free_dep_list(f->also_makes);
}

void release_temporary_record(file_entry* f) {
  clear_temporary_record(f);
  free(f);
}

// Most nested searches fail: their record is cleared and kept for the next
// one at the same level rather than freed.
file_entry* take_temporary_record(search_buffers* buffers, const char* name) {
  file_entry* f = buffers->spare_record;
  if (!f) return new_temporary_record(name);
  buffers->spare_record = nullptr;
  f->name = f->hname = name;
  return f;
}

void recycle_temporary_record(search_buffers* buffers, file_entry* f) {
  clear_temporary_record(f);
  if (buffers->spare_record) {
    free(f);
    return;
  }
  *f = file_entry{};
  buffers->spare_record = f;
}

void release_intermediates(std::vector<candidate_prerequisite>& prerequisites) {
  for (candidate_prerequisite& p : prerequisites)
    if (p.intermediate) {
      release_temporary_record(p.intermediate);
      p.intermediate = nullptr;
    }
}

bool is_own_prerequisite(const file_entry* f, const char* name) {
  for (const dep_link* d = f->prerequisites; d; d = d->next) {
    if (d->flags & dep_needs_second_expansion) continue;
    const char* own = dep_name(d);
    if (own == name || strcmp(own, name) == 0) return true;
  }
  return false;
}

void precious_from_pattern(file_entry* f, const char* pattern) {
  const file_entry* named = find_file_entry(pattern);
  if (!named) return;
  if (named->flags & file_is_precious) f->flags |= file_is_precious;
  if ((named->flags & file_is_notintermediate) || files.all_files_notintermediate)
    f->flags |= file_is_notintermediate;
}

// One search: the file, what is matched and what the candidates share.
struct search_state {
  file_entry* file;
  const char* name;        // what is matched: the file's name, or its "(member)" part
  size_t length;
  size_t dir_length;       // directory part of `name`, 0 when it is not split off
  bool archive;
  unsigned depth;
  unsigned recursion;
  bool compatibility;      // accept prerequisites that merely have a file entry
  bool compatibility_worth_trying;
  bool automatic_ready;    // the file's automatic variables are set for second expansion
  bool name_bytes_plain;   // `name` holds no byte the name splitter acts on
  // Nothing but the file table and the directory cache can vouch for a
  // prerequisite: no debug lines to write, no vpath, no prerequisites of
  // the file's own.
  bool only_tables_vouch;
  // Besides, their summaries may answer for the first pass: nothing counts
  // the file table's look-ups (-p prints the count), no rule's prerequisites
  // are expanded again, and `name` is plain.
  bool summaries_decide;
  search_buffers* buffers;
};

bool search_pattern_rules(file_entry* file, bool archive, unsigned depth, unsigned recursion,
                          bool compatibility, const search_state* outer = nullptr);

// What the candidate being tried knows about its stem.
struct stem_parts {
  const char* directory;  // the searched name's directory part, when dir_split
  size_t directory_length;  // 0 unless dir_split
  const char* stem;       // the matched part of the file name
  size_t stem_length;
  // Directory and stem: only a rule that applies, or one whose
  // prerequisites are expanded again, needs it.
  std::string full() const {
    std::string text(directory, directory_length);
    text.append(stem, stem_length);
    return text;
  }
};

// Whether the name splitter would hand the text back as it is: no blanks,
// no wildcard, archive, home-directory or escape characters, no leading
// "./" to drop and no .WAIT marker.  Most prerequisite names are plain, and
// the splitter's work shows when thousands of files are searched.
struct byte_set {
  bool member[256] = {};
  constexpr explicit byte_set(const char* bytes) {
    for (; *bytes; ++bytes) member[static_cast<unsigned char>(*bytes)] = true;
  }
};
constexpr byte_set splitter_bytes(" \t\n~(?*[\\");

bool has_plain_bytes(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (splitter_bytes.member[static_cast<unsigned char>(text[i])]) return false;
  return true;
}

bool has_plain_shape(const char* text, size_t length) {
  if (length == 0 || (length == 5 && memcmp(text, ".WAIT", 5) == 0)) return false;
  return !(length >= 2 && text[0] == '.' && text[1] == '/');
}

// `text` is a name being built in the level's name store (it stays there
// when plain) or an interned pattern.  `bytes_known_plain`: it was built
// of parts already scanned.
void add_candidate_names(search_state& s, const char* text, size_t length, const char* rule_text,
                         uint32_t flags, bool bytes_known_plain = false) {
  if (has_plain_shape(text, length) && (bytes_known_plain || has_plain_bytes(text, length))) {
    s.buffers->prerequisites.push_back({text, rule_text, nullptr, nullptr, flags});
    return;
  }
  std::string copy(text, length);
  char* cursor = copy.data();
  auto* names = reinterpret_cast<dep_link*>(split_names(
      &cursor, sizeof(dep_link), 0, nullptr, split_blanks_inside | split_wait_markers));
  for (dep_link* d = names; d; d = d->next) {
    const uint32_t wait = (d->flags & dep_wait_before) ? prereq_wait : 0;
    s.buffers->prerequisites.push_back({d->name, rule_text, nullptr, nullptr, flags | wait});
  }
  free_name_seq(reinterpret_cast<name_seq*>(names));
}

// Whether the prerequisite pattern holds no byte the name splitter acts
// on ('%' is not one).  Asked for every name the pattern makes, so the
// answer is kept in the link's flags.
bool pattern_bytes_plain(const dep_link* d, const char* pattern) {
  auto* link = const_cast<dep_link*>(d);
  if (!(link->flags & dep_plain_checked))
    link->flags |= dep_plain_checked |
                   (has_plain_bytes(pattern, strlen(pattern)) ? uint32_t(dep_plain_pattern) : 0u);
  return (link->flags & dep_plain_pattern) != 0;
}

// The name a pattern makes with a stem: the directory split off the
// searched name, the pattern's prefix, the stem and its suffix ("lib%.a"
// with "x" is "libx.a").
struct pattern_name {
  const char* pattern;
  const char* suffix;  // just past the '%'
  size_t prefix_length;
  size_t suffix_length;
  const stem_parts& stem;
  size_t length;
  pattern_name(const char* pattern, const char* percent, const stem_parts& stem)
      : pattern(pattern),
        suffix(percent + 1),
        prefix_length(size_t(percent - pattern)),
        suffix_length(strlen(percent + 1)),
        stem(stem),
        length(stem.directory_length + prefix_length + stem.stem_length + suffix_length) {}
  // Writes the name and its NUL: `length` + 1 bytes.
  void write(char* out) const {
    if (prefix_length == 0 && stem.directory + stem.directory_length == stem.stem) {
      // The directory and the stem lie together in the searched name.
      const size_t n = stem.directory_length + stem.stem_length;
      memcpy(out, stem.directory, n);
      out += n;
    } else {
      memcpy(out, stem.directory, stem.directory_length);
      out += stem.directory_length;
      memcpy(out, pattern, prefix_length);
      out += prefix_length;
      memcpy(out, stem.stem, stem.stem_length);
      out += stem.stem_length;
    }
    memcpy(out, suffix, suffix_length + 1);
  }
};

// The candidate names of a prerequisite pattern read as it is.
void plain_names(search_state& s, const dep_link* d, const stem_parts& stem, uint32_t flags) {
  const char* pattern = dep_name(d);
  const char* percent = strchr(pattern, '%');
  if (!percent) {
    add_candidate_names(s, pattern, strlen(pattern), pattern, flags | prereq_named_explicitly);
    return;
  }
  const pattern_name name_parts(pattern, percent, stem);
  char* name = s.buffers->names.allocate(name_parts.length);
  name_parts.write(name);
  const size_t length = name_parts.length;
  // The stem and its directory come from the name searched for, scanned
  // once per search; only the pattern's own parts are looked at here.
  const bool bytes_plain = s.name_bytes_plain && pattern_bytes_plain(d, pattern);
  add_candidate_names(s, name, length, pattern, flags, bytes_plain);
}

// The candidate names of a prerequisite text that is expanded a second
// time.  The text is taken word by word; a '%' reaches the expansion as a
// reference to the stem, so the stem itself is never expanded.
void expanded_names(search_state& s, const dep_link* d, const stem_parts& stem,
                    bool& star_defined) {
  const char* p = d->name;
  bool order_only = (d->flags & dep_order_only) != 0;
  const bool dir_split = stem.directory_length != 0;
  const std::string directory(stem.directory, stem.directory_length);
  while (true) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') {
      if (*p == '$' && (p[1] == '(' || p[1] == '{')) {
        const char open = p[1];
        const char close = open == '(' ? ')' : '}';
        int level = 0;
        for (++p; *p; ++p) {
          if (*p == open) {
            ++level;
          } else if (*p == close && --level == 0) {
            ++p;
            break;
          }
        }
        continue;
      }
      if (*p++ == '|') break;
    }
    std::string word(start, p);
    if (word == "|") {
      order_only = true;
      continue;
    }

    std::string source;
    bool had_percent = false;
    for (size_t i = 0; i < word.size();) {
      if (word[i] != '%') {
        source += word[i++];
        continue;
      }
      source += dir_split ? "$(*F)" : "$*";
      had_percent = true;
      // The rest of this piece of the word is copied as it is.
      for (++i; i < word.size() && word[i] != ' ' && word[i] != '\t'; ++i) source += word[i];
    }

    file_entry* f = s.file;
    if (!s.automatic_ready) {
      prepare_file_variables(f, false);
      set_file_automatic_variables(f, strcache_intern(stem.full().c_str()));
      s.automatic_ready = true;
    } else if (!star_defined) {
      var_entry* v = set_variable("*", 1, stem.full().c_str(), origin_automatic, false,
                                  f->variables->set, nullptr);
      v->flavor = flavor_simple;
    }
    star_defined = true;

    std::string expanded = expand_text_for_file(source.c_str(), f);
    const char* prefix = dir_split && had_percent ? directory.c_str() : nullptr;
    const uint32_t explicit_flag = had_percent ? 0 : prereq_named_explicitly;
    const char* text_of_word = strcache_intern(word.c_str());
    char* cursor = expanded.data();
    for (;;) {
      auto* names = reinterpret_cast<dep_link*>(split_names(
          &cursor, sizeof(dep_link), order_only ? 0 : class_pipe, prefix, split_wait_markers));
      for (dep_link* n = names; n; n = n->next) {
        uint32_t flags = explicit_flag | (order_only ? prereq_order_only : 0) |
                         ((n->flags & dep_wait_before) ? prereq_wait : 0);
        s.buffers->prerequisites.push_back({n->name, text_of_word, nullptr, nullptr, flags});
      }
      free_name_seq(reinterpret_cast<name_seq*>(names));
      if (*cursor != '|') break;
      order_only = true;
      ++cursor;
    }
  }
}

enum class verdict { accepted, give_up, reject };

// Decides whether one candidate prerequisite can be had.
verdict check_candidate_prerequisite(search_state& s, candidate_prerequisite& c,
                                     pattern_rule* rule, bool intermediates_allowed) {
  const unsigned depth = s.depth + 1;
  const char* x = c.name;
  // Only the debug lines tell a name written in the rule from one built.
  auto as_written = [&] { return x == c.rule_text || strcmp(x, c.rule_text) == 0; };

  name_probe probe;
  probe_name(x, probe);
  if (probe_is_impossible(probe)) {
    report_debug(debug_implicit, depth,
          as_written() ? "Rejecting rule '%s' due to impossible rule prerequisite '%s'.\n"
                     : "Rejecting rule '%s' due to impossible implicit prerequisite '%s'.\n",
          rule_text(rule), x);
    return verdict::reject;
  }
  report_debug(debug_implicit, depth, as_written() ? "Trying rule prerequisite '%s'.\n" : "Trying implicit prerequisite '%s'.\n",
        x);

  file_entry* entry = find_file_entry(x);
  if (entry) {
    entry = resolve_file(entry);
    if (entry->flags & file_mentioned_explicitly)
      c.flags |= prereq_named_explicitly;
    else if (!(c.flags & prereq_named_explicitly))
      entry->flags |= file_is_intermediate;
    if (entry->flags & file_is_target) {
      report_debug(debug_implicit, depth, "'%s' ought to exist.\n", x);
      return verdict::accepted;
    }
  }
  if (is_own_prerequisite(s.file, x)) {
    report_debug(debug_implicit, depth, "'%s' ought to exist.\n", x);
    return verdict::accepted;
  }
  if (probe_file_exists(probe)) {
    report_debug(debug_implicit, depth, "Found '%s'.\n", x);
    return verdict::accepted;
  }
  if (entry) {
    if (s.compatibility) {
      report_debug(debug_implicit, depth, "Using compatibility rule '%s' due to '%s'.\n", rule_text(rule), x);
      return verdict::accepted;
    }
    report_debug(debug_implicit, depth, "Prerequisite '%s' of rule '%s' does not qualify as ought to exist.\n", x,
          rule_text(rule));
    s.compatibility_worth_trying = true;
  }
  if (const char* found = vpath_in_effect() ? vpath_search(x, nullptr) : nullptr) {
    report_debug(debug_implicit, depth, "Found prerequisite '%s' as VPATH '%s'.\n", x, found);
    return verdict::accepted;
  }
  if (!intermediates_allowed) {
    report_debug(debug_implicit, depth, "Not found '%s'.\n", x);
    return verdict::give_up;
  }

  const bool explicit_name =
      (c.flags & prereq_named_explicitly) || (entry && (entry->flags & file_mentioned_explicitly));
  report_debug(debug_implicit, depth,
        explicit_name ? "Looking for a rule with explicit file '%s'.\n"
                      : "Looking for a rule with intermediate file '%s'.\n",
        x);
  // The nested search works on a record of its own.  The name stays where
  // it was built (this level's store outlives the nested search) and is
  // interned only once a rule can make it: most names are impossible, and
  // the impossible-name record keeps its own copy.
  file_entry* record = take_temporary_record(s.buffers, x);
  if (!search_pattern_rules(record, false, s.depth + 1, s.recursion + 1, s.compatibility, &s)) {
    recycle_temporary_record(s.buffers, record);
    if (!find_file_entry(x)) mark_impossible_name(x);
    report_debug(debug_implicit, depth, "Rejecting rule '%s' due to impossible prerequisite '%s'.\n", rule_text(rule), x);
    return verdict::give_up;
  }
  // The nested search left the pattern it matched as the record's name.
  x = c.name = strcache_intern(x);
  c.pattern = record->name;
  c.intermediate = record;
  record->name = record->hname = x;
  return verdict::accepted;
}

// The first pass asks of each candidate's prerequisites only whether they
// are there, and most are not: the name the first pattern makes is in
// neither the file table nor its directory.  When only those two could
// vouch for it, that settles the candidate ("not found") before anything
// is set up for it.  Any other answer leaves the candidate to the full
// check.
bool first_prerequisite_absent(search_state& s, const pattern_rule* rule,
                               const stem_parts& stem) {
  const dep_link* d = rule->prerequisites;
  if (d->flags & dep_needs_second_expansion) return false;
  const char* pattern = dep_name(d);
  const char* percent = strchr(pattern, '%');
  if (!percent || !s.name_bytes_plain || !pattern_bytes_plain(d, pattern)) return false;
  const pattern_name name_parts(pattern, percent, stem);
  char name[512];
  if (name_parts.length >= sizeof name) return false;
  name_parts.write(name);
  if (!has_plain_shape(name, name_parts.length)) return false;
  // The full check's questions in its order: the listing, the file
  // table, the disk.
  name_probe probe;
  probe_name(name, probe);
  if (probe.listed) return false;  // there, or known impossible
  if (file_table_may_hold(name)) return false;
  probe.not_member = true;  // plain bytes: no '('
  if (probe_file_exists(probe)) return false;
  file_table_counts_miss();
  return true;
}

// A name in three pieces laid end to end, read without building it.
struct name_pieces {
  const char* a;
  size_t a_length;
  const char* b;
  size_t b_length;
  const char* c;
  size_t c_length;
  // The byte `i` places from the start; `i` is inside the name.
  uint32_t at(size_t i) const {
    if (i < a_length) return static_cast<unsigned char>(a[i]);
    i -= a_length;
    if (i < b_length) return static_cast<unsigned char>(b[i]);
    return static_cast<unsigned char>(c[i - b_length]);
  }
  name_ends ends() const {
    const size_t n = a_length + b_length + c_length;
    auto byte = [&](size_t i) { return i < n ? at(i) : name_byte_none; };
    return make_name_ends(byte(0), byte(1), at(n - 1), n >= 2 ? at(n - 2) : name_byte_none,
                          n >= 3 ? at(n - 3) : name_byte_none);
  }
};

// The first pass asks of a candidate's first prerequisite whether it is in
// the file table or in its directory, and mostly it is in neither: an RCS
// or SCCS name where no such directory exists, "x.y" where only "x.c" and
// "x.o" do.  The two summaries tell so from the name's directory and ends
// before the name is built or hashed, and then the candidate fails this
// pass as the full check would fail it (that check would find nothing to
// vouch for the name).  The name may be recorded as impossible, which
// makes the full check reject the candidate for the second pass too; left
// in, the second pass meets that record first thing and rejects it there,
// nothing having changed the cache meanwhile: only a second expansion can
// run a command in a search.
bool first_prerequisite_surely_absent(search_state& s, const candidate_rule& c,
                                      const stem_parts& stem) {
  const prerequisite_shape& shape = *c.first;
  if (!shape.summarised || shape.link != c.rule->prerequisites) return false;
  // A stem holding a '/' puts the directory inside it: left to the full
  // check.  Only a name whose directory stays on the stem can have one.
  if (s.dir_length && !c.dir_split && memchr(stem.stem, '/', stem.stem_length)) return false;

  // The name is directory, prefix, stem and suffix; its directory part ends
  // at the prefix's last '/' or else at the directory's (which ends in
  // one: the name is plain).  Left to the full check: what the name
  // splitter would change (".WAIT", a leading "./"), and drive prefixes,
  // which split otherwise.
  const size_t length = stem.directory_length + shape.prefix_length + stem.stem_length +
                        shape.suffix_length;
  if (length == 5) return false;
  const name_pieces after_directory{shape.prefix, shape.prefix_length, stem.stem,
                                    stem.stem_length, shape.suffix, shape.suffix_length};
  if (stem.directory_length == 0) {
    if (length < 2) return false;
    const uint32_t second = after_directory.at(1);
    if ((second == '/' && after_directory.at(0) == '.') ||
        (second == ':' && host_traits().drive_letters))
      return false;
  } else if (stem.directory_length >= 2 &&
             ((stem.directory[0] == '.' && stem.directory[1] == '/') ||
              (stem.directory[1] == ':' && host_traits().drive_letters))) {
    return false;
  }

  const size_t prefix_kept = shape.prefix_slash >= 0 ? size_t(shape.prefix_slash) + 1 : 0;
  const name_pieces file{shape.prefix + prefix_kept, shape.prefix_length - prefix_kept,
                         stem.stem, stem.stem_length, shape.suffix, shape.suffix_length};
  if (file.a_length + file.b_length + file.c_length == 0) return false;  // names the directory
  const name_ends ends = file.ends();

  search_buffers& b = *s.buffers;
  directory_memo* memo = nullptr;
  for (unsigned i = 0; i < b.memo_count; ++i)
    if (b.memos[i].head == shape.head && b.memos[i].dir_split == c.dir_split &&
        b.memos[i].command_count == run.command_count) {
      memo = &b.memos[i];
      break;
    }
  directory_memo fresh;
  if (!memo) {
    // The text before the name's last '/', or none.
    const char* directory;
    size_t directory_length;
    bool has_slash = true;
    char built[256];
    if (shape.prefix_slash >= 0) {
      directory_length = stem.directory_length + size_t(shape.prefix_slash);
      if (stem.directory_length == 0) {
        directory = shape.prefix;
      } else {
        if (directory_length >= sizeof built) return false;
        memcpy(built, stem.directory, stem.directory_length);
        memcpy(built + stem.directory_length, shape.prefix, size_t(shape.prefix_slash));
        directory = built;
      }
    } else if (stem.directory_length > 0) {
      directory = stem.directory;
      directory_length = stem.directory_length - 1;
    } else {
      directory = "";
      directory_length = 0;
      has_slash = false;
    }
    memo = b.memo_count < search_buffers::memo_slots ? &b.memos[b.memo_count++] : &fresh;
    memo->head = shape.head;
    memo->dir_split = c.dir_split;
    memo->command_count = run.command_count;
    memo->key = file_name_directory_key(directory, directory_length);
    // The directory cache names it as a path's directory part reads: "."
    // when there is none, "/" for the root.
    if (!has_slash)
      memo->directory = find_name_directory(".", 1);
    else if (directory_length == 0)
      memo->directory = find_name_directory("/", 1);
    else
      memo->directory = find_name_directory(directory, directory_length);
  }
  return !file_table_may_hold_ends(memo->key, ends) && !directory_may_list(memo->directory, ends);
}

// Tries one candidate in one pass; on success buffers->prerequisites holds
// what the rule needs.
bool try_candidate(search_state& s, candidate_rule& c, bool intermediates_allowed,
                   stem_parts& stem) {
  pattern_rule* rule = c.rule;
  const char* target = rule->targets[c.target_index];
  const size_t prefix_length = size_t(rule->target_suffixes[c.target_index] - target) - 1;
  const size_t dir_length = c.dir_split ? s.dir_length : 0;

  stem.directory = s.name;
  stem.directory_length = dir_length;
  stem.stem = s.name + dir_length + prefix_length;
  stem.stem_length = c.stem_length - dir_length;
  report_debug(debug_implicit, s.depth + 1, "Trying pattern rule '%s' with stem '%.*s'.\n", rule_text(rule),
        int(stem.stem_length), stem.stem);
  if (c.stem_length > max_stem_length) {
    report_debug(debug_implicit, s.depth + 1, "Stem too long: '%.*s%.*s'.\n", int(stem.directory_length),
                 stem.directory, int(stem.stem_length), stem.stem);
    c.rule = nullptr;
    return false;
  }
  if (!intermediates_allowed && s.only_tables_vouch && rule->prerequisites &&
      ((s.summaries_decide && first_prerequisite_surely_absent(s, c, stem)) ||
       first_prerequisite_absent(s, rule, stem)))
    return false;

  std::vector<candidate_prerequisite>& prerequisites = s.buffers->prerequisites;
  prerequisites.clear();
  s.buffers->names.clear();
  if (!rule->prerequisites) return true;

  rule->in_use = 1;
  bool star_defined = false;
  verdict outcome = verdict::accepted;
  for (const dep_link* d = rule->prerequisites; d && outcome == verdict::accepted; d = d->next) {
    const size_t first = prerequisites.size();
    if (d->flags & dep_needs_second_expansion) {
      expanded_names(s, d, stem, star_defined);
    } else {
      uint32_t flags = ((d->flags & dep_order_only) ? prereq_order_only : 0) |
                       ((d->flags & dep_extra_prerequisite) ? prereq_extra : 0) |
                       ((d->flags & dep_wait_before) ? prereq_wait : 0);
      plain_names(s, d, stem, flags);
    }
    // A pattern's names are checked before the next pattern adds more;
    // nested searches work in the next level's arrays.
    for (size_t i = first; i < prerequisites.size() && outcome == verdict::accepted; ++i)
      outcome = check_candidate_prerequisite(s, prerequisites[i], rule, intermediates_allowed);
  }
  rule->in_use = 0;

  if (outcome == verdict::accepted) return true;
  release_intermediates(prerequisites);
  prerequisites.clear();
  if (outcome == verdict::reject) c.rule = nullptr;
  return false;
}

// Gives an intermediate file, found by a nested search, its place in the
// file table.
void enter_intermediate(candidate_prerequisite& c) {
  file_entry* record = c.intermediate;
  file_entry* f = find_or_enter(c.name);

  if (record->prerequisites) {
    dep_link* last = record->prerequisites;
    while (last->next) last = last->next;
    last->next = f->prerequisites;
    f->prerequisites = record->prerequisites;
  }
  f->recipe = record->recipe;
  f->stem = record->stem;
  if (record->also_makes) {
    dep_link* last = record->also_makes;
    while (last->next) last = last->next;
    last->next = f->also_makes;
    f->also_makes = record->also_makes;
  }
  f->pattern_variables = record->pattern_variables;
  if (record->variables) {
    // The chain behind the record's own set is rebuilt for the file when
    // its variables are prepared.
    record->variables->next = nullptr;
    join_variable_chains(&f->variables, record->variables);
  }
  f->flags = (f->flags & ~file_pattern_variables_searched) |
             (record->flags & file_pattern_variables_searched);
  f->flags |= file_is_target | file_implicit_searched;
  if ((record->flags & file_mentioned_explicitly) || (c.flags & prereq_named_explicitly))
    f->flags |= file_mentioned_explicitly;
  if ((record->flags & file_is_notintermediate) || files.all_files_notintermediate)
    f->flags |= file_is_notintermediate;
  if (!(f->flags & (file_mentioned_explicitly | file_is_notintermediate)))
    f->flags |= file_is_intermediate;
  if (c.pattern) {
    const file_entry* named = find_file_entry(c.pattern);
    if (named && (named->flags & file_is_precious)) f->flags |= file_is_precious;
  }

  for (dep_link* d = f->prerequisites; d; d = d->next) {
    if (!d->name || (d->flags & dep_needs_second_expansion)) continue;
    d->file = find_or_enter(d->name);
    d->name = nullptr;
    // Made by a terminal rule: it must exist as it is.
    if (d->flags & dep_changed) {
      d->file->flags |= file_implicit_searched;
      d->flags &= ~dep_changed;
    }
  }
  free(record);
  c.intermediate = nullptr;
}

// The rule applies: the file gets its prerequisites, stem, recipe and
// grouped peers.
void apply_rule(search_state& s, const candidate_rule& c, const stem_parts& stem) {
  file_entry* f = s.file;
  pattern_rule* rule = c.rule;
  const unsigned index = c.target_index;
  if (s.recursion > 0) f->name = rule->targets[index];

  std::vector<candidate_prerequisite>& prerequisites = s.buffers->prerequisites;
  for (size_t i = prerequisites.size(); i-- > 0;) {
    candidate_prerequisite& p = prerequisites[i];
    const bool made_by_rule = p.intermediate != nullptr;
    if (made_by_rule) enter_intermediate(p);

    dep_link* link = new_dep_link();
    if (p.flags & prereq_order_only) link->flags |= dep_order_only;
    if (p.flags & prereq_extra) link->flags |= dep_extra_prerequisite;
    if (p.flags & prereq_wait) link->flags |= dep_wait_before;
    if (s.recursion > 0)
      link->name = strcache_intern(p.name);
    else
      link->file = find_or_enter(p.name);
    if (rule->terminal && !made_by_rule) {
      // A terminal rule's prerequisites are taken as they are: no search
      // for a rule to make them.
      if (link->file)
        link->file->flags |= file_implicit_searched;
      else
        link->flags |= dep_changed;
    }
    link->next = f->prerequisites;
    f->prerequisites = link;
    f->flags &= ~file_prerequisites_shuffled;
  }
  prerequisites.clear();
  shuffle_prerequisites(f->prerequisites);

  f->stem = strcache_intern(stem.full().c_str());
  f->flags |= file_is_target;
  f->recipe = rule->recipe;
  precious_from_pattern(f, rule->targets[index]);

  // Peers get the stem the way prerequisites do: a directory split off the
  // name goes in front of the whole pattern.
  for (unsigned k = 0; k < rule->target_count; ++k) {
    if (k == index) continue;
    const char* pattern = rule->targets[k];
    const pattern_name peer_parts(pattern, strchr(pattern, '%'), stem);
    std::string peer_name(peer_parts.length, '\0');
    peer_parts.write(peer_name.data());  // its NUL lands on the string's own
    file_entry* peer = find_or_enter(strcache_intern(peer_name.c_str()));
    peer->flags |= file_is_target;
    precious_from_pattern(peer, rule->targets[k]);
    dep_link* link = new_dep_link();
    link->file = peer;
    link->next = f->also_makes;
    f->also_makes = link;
  }
  report_debug(debug_implicit, s.depth, "Found implicit rule '%s' for '%s'.\n", rule_text(rule), s.name);
}

// Patterns' fixed parts are short: comparing them here costs less than a
// call.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Whether the target pattern matches; adds the candidate when its rule
// can make something.
void match_target(search_state& s, const target_ref& ref, bool& specific_match) {
  const size_t target_length = ref.length;
  const bool match_anything = target_length == 1;
  if (match_anything && s.recursion > 0 && !ref.terminal) return;
  if (s.length < target_length) return;
  const char* target = ref.text;
  const char* suffix = ref.suffix;
  const size_t prefix_length = ref.prefix_length;
  const size_t suffix_length = target_length - prefix_length - 1;
  if (!same_bytes(s.name + s.length - suffix_length, suffix, suffix_length)) return;
  const size_t stem_length = s.length - target_length + 1;
  const bool dir_split = s.dir_length && !ref.has_directory;
  const char* start = s.name;
  if (dir_split) {
    if (stem_length < s.dir_length) return;
    start += s.dir_length;
  }
  if (!same_bytes(start, target, prefix_length)) return;
  if (!match_anything) specific_match = true;
  if (!ref.makes_something) return;
  s.buffers->candidates.push_back(
      {ref.rule, ref.first, stem_length, ref.target, dir_split, ref.droppable});
}

// Collects the rules whose target patterns match, shortest stem first.
void collect_candidates(search_state& s) {
  std::vector<candidate_rule>& candidates = s.buffers->candidates;
  candidates.clear();
  if (debug_enabled(debug_implicit)) {
    for (pattern_rule* rule = pattern_rules.pattern_rules_head; rule; rule = rule->next)
      if (rule->in_use && !(rule->prerequisites && !rule->recipe))
        report_debug(debug_implicit, s.depth + 1, "Avoiding implicit rule recursion for rule '%s'.\n", rule_text(rule));
  }

  // Only the patterns whose suffix can end the name are looked at, in the
  // order of the list.
  const rule_index& index = current_rule_index();
  const std::vector<target_ref>* ending_list =
      s.length ? &index.by_last_byte[static_cast<unsigned char>(s.name[s.length - 1])] : nullptr;
  const std::vector<target_ref>& empty =
      s.recursion > 0 ? index.empty_suffix_nested : index.empty_suffix;
  const target_ref* e = ending_list ? ending_list->data() : nullptr;
  const target_ref* const e_end = ending_list ? e + ending_list->size() : nullptr;
  const target_ref* m = empty.data();
  const target_ref* const m_end = m + empty.size();
  bool specific_match = false;
  while (e != e_end || m != m_end) {
    const target_ref* ref;
    if (m == m_end ||
        (e != e_end && (e->ordinal < m->ordinal || (e->ordinal == m->ordinal && e->target < m->target))))
      ref = e++;
    else
      ref = m++;
    // Once a specific pattern has matched, a candidate that would be
    // dropped below need not be made.
    if (ref->droppable && specific_match) continue;
    // Only a nested search can be inside a rule already.
    if (s.recursion > 0 && ref->rule->in_use) continue;
    match_target(s, *ref, specific_match);
  }

  // A file whose suffix some rule knows is not made by a match-anything
  // rule unless that rule is terminal.  Such candidates are dropped before
  // the sort: no pass would try them.
  if (specific_match) {
    size_t kept = 0;
    for (const candidate_rule& c : candidates)
      if (!c.droppable) candidates[kept++] = c;
    candidates.resize(kept);
  }

  // Equal stems keep the order of the list.  Short lists, the usual case,
  // are sorted in place without the buffer a merge sort would allocate.
  auto shorter = [](const candidate_rule& a, const candidate_rule& b) {
    return a.stem_length < b.stem_length;
  };
  if (candidates.size() > 32) {
    std::stable_sort(candidates.begin(), candidates.end(), shorter);
  } else {
    for (size_t i = 1; i < candidates.size(); ++i) {
      const candidate_rule c = candidates[i];
      size_t j = i;
      for (; j > 0 && shorter(c, candidates[j - 1]); --j) candidates[j] = candidates[j - 1];
      candidates[j] = c;
    }
  }
}

bool search_pattern_rules(file_entry* file, bool archive, unsigned depth, unsigned recursion,
                          bool compatibility, const search_state* outer) {
  search_state s{};
  s.file = file;
  s.name = archive ? strchr(file->name, '(') : file->name;
  s.length = strlen(s.name);
  s.archive = archive;
  s.depth = depth;
  s.recursion = recursion;
  s.compatibility = compatibility;
  if (!archive && !looks_like_archive_member(file->name)) s.dir_length = directory_length(s.name);
  s.buffers = &buffers_for(recursion);
  s.name_bytes_plain = has_plain_bytes(s.name, s.length);
  s.only_tables_vouch = !debug_enabled(debug_implicit) && !vpath_in_effect() && !archive &&
                        !file->prerequisites;
  s.summaries_decide = s.only_tables_vouch && !switches.print_data_base_switch &&
                       s.name_bytes_plain && !current_rule_index().second_expansion;
  s.buffers->memo_count = 0;
  if (s.summaries_decide && outer) {
    // A directory reached from the name's directory part is the same one
    // when the two names share that part.
    const bool same_directory = s.dir_length == outer->dir_length &&
                                memcmp(s.name, outer->name, s.dir_length) == 0;
    const search_buffers& around = *outer->buffers;
    for (unsigned i = 0; i < around.memo_count; ++i)
      if (!around.memos[i].dir_split || same_directory)
        s.buffers->memos[s.buffers->memo_count++] = around.memos[i];
  }
  std::vector<candidate_rule>& candidates = s.buffers->candidates;

  for (;;) {
    collect_candidates(s);
    stem_parts stem{};
    for (int pass = 1; pass <= 2; ++pass) {
      const bool intermediates_allowed = pass == 2;
      if (intermediates_allowed) report_debug(debug_implicit, depth + 1, "Trying harder.\n");
      for (candidate_rule& c : candidates) {
        if (!c.rule || (intermediates_allowed && c.rule->terminal)) continue;
        if (try_candidate(s, c, intermediates_allowed, stem)) {
          apply_rule(s, c, stem);
          return true;
        }
      }
    }
    if (!s.compatibility_worth_trying || s.compatibility) break;
    report_debug(debug_implicit, depth, "Searching for a compatibility rule for '%s'.\n", s.name);
    s.compatibility = true;
    s.compatibility_worth_trying = false;
  }
  report_debug(debug_implicit, depth, "No implicit rule found for '%s'.\n", s.name);
  return false;
}

}  // namespace

bool try_implicit_rule(file_entry* file, unsigned depth) {
  report_debug(debug_implicit, depth, "Looking for an implicit rule for '%s'.\n", file->name);
  if (search_pattern_rules(file, false, depth, 0, false)) return true;
  if (looks_like_archive_member(file->name)) {
    report_debug(debug_implicit, depth, "Looking for archive-member implicit rule for '%s'.\n", file->name);
    if (search_pattern_rules(file, true, depth, 0, false)) return true;
    report_debug(debug_implicit, depth, "No archive-member implicit rule found for '%s'.\n", file->name);
  }
  return false;
}
