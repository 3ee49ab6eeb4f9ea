// Rule lines: the word scanner, the rule parser, and recording rules into
// the file table or the pattern rules.
#include "read/rules.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/escapes.h"
#include "base/strcache.h"
#include "base/util.h"
#include "platform/platform.h"
#include "read/read.h"
#include "rules/file_variables.h"
#include "rules/pattern_rules.h"
#include "rules/recipe_text.h"
#include "vars/expand.h"
#include "vars/variables.h"

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct rule_reader_state {
  // Every recipe made, so that one replaced by a later rule stays reachable
  // like the rest of the program's records; it may still be shared by other
  // targets of its rule.  Made on first use and never destroyed: records
  // live until the process ends.
  std::vector<recipe_info*>* kept_recipes = nullptr;
  // Grouped-target lists a member left: they may still be shared by its old
  // peers, so they are kept, never freed.
  std::vector<dep_link*> left_groups;
  // Once-per-run warnings about .WAIT used as a target.
  bool wait_prerequisites_warned = false;
  bool wait_recipe_warned = false;
};
rule_reader_state rule_reading;

void keep_recipe(recipe_info* recipe) {
  if (!rule_reading.kept_recipes) rule_reading.kept_recipes = new std::vector<recipe_info*>;
  rule_reading.kept_recipes->push_back(recipe);
}

dep_link* last_link(dep_link* list) {
  while (list->next) list = list->next;
  return list;
}

dep_link* known_tail(file_entry* file) {
  if (file->reader_tail && file->reader_head == file->prerequisites)
    return last_link(file->reader_tail);
  return last_link(file->prerequisites);
}

void note_list_ends(file_entry* file, dep_link* head, dep_link* tail) {
  file->reader_head = head;
  file->reader_tail = tail;
}

// New prerequisites go in front of the old ones when this rule brings the
// recipe, after them otherwise.
void attach_prerequisites(file_entry* file, dep_link* list, bool has_recipe) {
  if (!list) return;
  if (!file->prerequisites) {
    file->prerequisites = list;
    note_list_ends(file, list, last_link(list));
    return;
  }
  dep_link* old_tail = known_tail(file);
  if (has_recipe) {
    last_link(list)->next = file->prerequisites;
    file->prerequisites = list;
    note_list_ends(file, list, old_tail);
  } else {
    old_tail->next = list;
    note_list_ends(file, file->prerequisites, last_link(list));
  }
}

// In the prerequisite text, an odd run of backslashes before ':' is halved
// (it escaped the colon); even runs stay as written.
void halve_colon_escapes(std::string& text) {
  if (text.find('\\') == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    size_t run = 0;
    while (i + run < text.size() && text[i + run] == '\\') ++run;
    bool before_colon = i + run < text.size() && text[i + run] == ':';
    out.append(before_colon && run % 2 == 1 ? run / 2 : run, '\\');
    i += run;
  }
  text = std::move(out);
}

// A static pattern's stem for `name`, or false when the name does not match
// the pattern (the text around its '%'; an empty stem matches).
bool pattern_stem(const char* pattern, const char* percent, const char* name, std::string& stem) {
  size_t prefix = static_cast<size_t>(percent - pattern);
  size_t suffix = strlen(percent + 1);
  size_t length = strlen(name);
  if (length < prefix + suffix) return false;
  if (memcmp(name, pattern, prefix) != 0) return false;
  if (memcmp(name + length - suffix, percent + 1, suffix) != 0) return false;
  stem.assign(name + prefix, length - prefix - suffix);
  return true;
}

bool is_suffix_rule_name(const char* name) {
  if (!files.suffixes_entry) return false;
  size_t length = strlen(name);
  for (dep_link* s = files.suffixes_entry->prerequisites; s; s = s->next) {
    const char* suffix = dep_name(s);
    size_t suffix_length = strlen(suffix);
    if (suffix[0] != '.' && strcmp(name, suffix) == 0) return true;
    if (suffix_length >= length || strcmp(name + length - suffix_length, suffix) != 0) continue;
    size_t head = length - suffix_length;
    for (dep_link* t = files.suffixes_entry->prerequisites; t; t = t->next) {
      const char* first = dep_name(t);
      if (strlen(first) == head && memcmp(first, name, head) == 0) return true;
    }
  }
  return false;
}

// The static-pattern ':' in what follows the separator: escaped colons and
// drive letters are passed over (the backslashes stay).
char* find_static_pattern_colon(char* text, bool drive_letters) {
  for (char* p = text; (p = strchr(p, ':')); ++p) {
    size_t backslashes = 0;
    for (char* b = p; b > text && b[-1] == '\\'; --b) ++backslashes;
    if (backslashes % 2 == 1) continue;
    if (drive_letters && (p[1] == '/' || p[1] == '\\') && p > text && is_letter(p[-1]) &&
        (p - 1 == text || is_blank(p[-2]) || p[-2] == ':' || p[-2] == '('))
      continue;
    return p;
  }
  return nullptr;
}

// Shrinks `text` to its C-string length after an in-place finder removed
// escape backslashes from the part starting at `from` (only that part is
// measured, so a line of many words stays linear).
void resync(std::string& text, size_t from = 0) {
  text.resize(from + strlen(text.c_str() + from));
}

void define_posix_variables() {
  static const char* const values[][2] = {
      {".SHELLFLAGS", "-ec"}, {"CC", "c99"},         {"CFLAGS", "-O1"},   {"FC", "fort77"},
      {"FFLAGS", "-O1"},      {"SCCSGETFLAGS", "-s"}, {"ARFLAGS", "-rv"},
  };
  for (const auto& v : values)
    set_variable(v[0], strlen(v[0]), v[1], origin_default, false, variable_store.current_chain->set, nullptr);
}

}  // namespace

void pending_rule::reset() {
  targets = nullptr;
  grouped = false;
  double_colon = false;
  static_pattern = nullptr;
  static_percent = nullptr;
  prerequisites.clear();
  has_prerequisites = false;
  recipe.clear();
  recipe_first_line = 0;
  recipe_prefix = '\t';
  where = source_loc{};
}

rule_word scan_rule_word(const char* text, bool drive_letters) {
  const char* p = skip_white(text);
  const char* start = p;
  auto word = [&](rule_word_kind kind, size_t length) { return rule_word{kind, start, length}; };
  switch (*p) {
    case '\0':
      return word(word_end, 0);
    case '=':
      return word(word_assignment, 1);
    case '!':
    case '+':
    case '?':
      if (p[1] == '=') return word(word_assignment, 2);
      break;
    case '&':
      if (p[1] == ':') return p[2] == ':' ? word(word_grouped_double_colon, 3)
                                          : word(word_grouped_colon, 2);
      break;
    case ':':
      if (p[1] == '=') return word(word_assignment, 2);
      if (p[1] == ':') return p[2] == '=' ? word(word_assignment, 3) : word(word_double_colon, 2);
      return word(word_colon, 1);
    case ';':
      return word(word_semicolon, 1);
    default:
      break;
  }
  rule_word_kind kind = word_static;
  while (*p && !is_white(*p)) {
    char c = *p;
    if (c == '=') break;
    if (c == ':') {
      // "C:" keeps the word going when drive letters are on.
      bool drive = drive_letters && p > start && is_letter(p[-1]) &&
                   (p - 1 == start || (p - 2 >= start && p[-2] == '('));
      if (!drive) break;
      ++p;
      continue;
    }
    if (c == '&' && p[1] == ':') break;
    if ((c == '+' || c == '?') && p[1] == '=') break;
    if (c == '$') {
      kind = word_variable;
      char next = p[1];
      if (next == '$') {
        p += 2;
      } else if (next == '(' || next == '{') {
        char close = next == '(' ? ')' : '}';
        int depth = 1;
        p += 2;
        while (*p && depth) {
          if (*p == next)
            ++depth;
          else if (*p == close)
            --depth;
          ++p;
        }
      } else {
        ++p;
      }
      continue;
    }
    if (c == '\\' && (p[1] == ':' || p[1] == ';' || p[1] == '=' || p[1] == '\\')) {
      p += 2;
      continue;
    }
    ++p;
  }
  return word(kind, static_cast<size_t>(p - start));
}

char* find_target_separator(char* word, bool drive_letters) {
  char* p = word;
  while (char* colon = find_unquoted_char(p, ':')) {
    if (drive_letters && (colon[1] == '/' || colon[1] == '\\') && colon > word &&
        is_letter(colon[-1]) &&
        (colon - 1 == word || is_blank(colon[-2]) || colon[-2] == '(')) {
      p = colon + 1;
      continue;
    }
    if (colon > word && colon[-1] == '&') return colon - 1;
    return colon;
  }
  return nullptr;
}

bool parse_rule_line(char* line, const source_loc& where, bool may_set_default_goal,
                     pending_rule& rule) {
  const bool drive_letters = host_traits().drive_letters;
  // What the missing-separator hints look at: the line as it was written.
  const bool eight_spaces = strncmp(line, "        ", 8) == 0;
  const char* first = skip_white(line);
  const bool conditional_without_blank =
      (strncmp(first, "ifneq", 5) == 0 && !is_blank(first[5])) ||
      (strncmp(first, "ifeq", 4) == 0 && !is_blank(first[4]));

  char* inline_recipe = nullptr;
  if (char* cut = find_unquoted_class(line, class_comment | class_semicolon | class_dollar)) {
    if (*cut == ';') inline_recipe = cut + 1;
    *cut = '\0';
  }
  if (strchr(line, '\n')) fold_continuations(line);

  rule_word w = scan_rule_word(line, drive_letters);
  if (w.kind == word_end) {
    if (inline_recipe) report_fatal(&where, "missing rule before recipe");
    return false;
  }
  if (w.kind == word_colon || w.kind == word_double_colon || w.kind == word_grouped_colon ||
      w.kind == word_grouped_double_colon)
    return true;

  // The targets are expanded word by word until a word brings the ':'.
  // Until the line is split, a ';' that function results bring is marked
  // so that it cannot start a recipe.
  std::optional<semicolon_guard> guard;
  guard.emplace();
  std::string text;
  std::string expanded_recipe;
  bool have_expanded_recipe = false;
  const char* cursor = line;  // the raw text not yet expanded
  size_t separator = std::string::npos;
  for (;;) {
    w = scan_rule_word(cursor, drive_letters);
    if (w.kind == word_end) break;
    cursor = w.start + w.length;
    if (!text.empty()) text += ' ';
    size_t word_start = text.size();
    text += expand_span(w.start, cursor);
    if (!inline_recipe && !have_expanded_recipe) {
      // A ';' that came out of the expansion starts the recipe; the rest of
      // the line belongs to it.
      char* semi = find_unquoted_char(&text[word_start], ';');
      size_t at = semi ? static_cast<size_t>(semi - text.data()) : 0;
      resync(text, word_start);
      if (semi) {
        expanded_recipe = text.substr(at + 1) + expand_text(cursor);
        have_expanded_recipe = true;
        text.resize(at);
        cursor = "";
      }
    }
    char* colon = find_target_separator(&text[word_start], drive_letters);
    size_t at = colon ? static_cast<size_t>(colon - text.data()) : 0;
    resync(text, word_start);
    if (colon) {
      separator = at;
      break;
    }
    if (!*cursor) break;
  }

  if (separator == std::string::npos) {
    if (!*skip_white(text.c_str())) return false;
    if (variable_store.current_recipe_prefix == '\t' && eight_spaces)
      report_fatal(&where, "missing separator (did you mean TAB instead of 8 spaces?)");
    if (conditional_without_blank)
      report_fatal(&where, "missing separator (ifeq/ifneq must be followed by whitespace)");
    report_fatal(&where, "missing separator");
  }

  // The rest of the line after the separator: the expanded tail of the
  // separator's word, then the raw text not yet expanded.  The second ':'
  // of "::" may be in either (with drive letters on, "a::" scans as the
  // word "a:" followed by ':').
  bool grouped = text[separator] == '&';
  size_t colon_at = separator + (grouped ? 1 : 0);
  std::string expanded_tail = text.substr(colon_at + 1);
  bool double_colon = false;
  if (!expanded_tail.empty()) {
    double_colon = expanded_tail[0] == ':';
    if (double_colon) expanded_tail.erase(0, 1);
  } else if (*cursor == ':') {
    double_colon = true;
    ++cursor;
  }

  std::string target_text = text.substr(0, separator);
  restore_guarded_semicolons(target_text);
  // The prerequisites go on in the guarded form; what looks for a variable
  // assignment reads plain text.
  std::string guarded_tail = expanded_tail;
  restore_guarded_semicolons(expanded_tail);
  char* target_cursor = target_text.data();
  name_seq* targets = split_names(&target_cursor, sizeof(name_seq), 0, nullptr, 0);
  if (!targets) return true;

  std::string remainder = expanded_tail + cursor;
  guard.reset();
  statement_modifiers modifiers;
  char* definition = parse_statement_modifiers(remainder.data(), true, modifiers);
  if (modifiers.flags & modifier_assignment) {
    std::string full = definition;
    if (inline_recipe) {
      // The ';' belonged to the value, not to a recipe.
      std::string tail = inline_recipe;
      fold_continuations(tail.data());
      full += ';';
      full += tail.c_str();
    }
    int origin = (modifiers.flags & modifier_override) ? origin_override : origin_file;
    record_target_variable(targets, full.data(), origin, modifiers, where);
    free_name_seq(targets);
    return false;
  }

  rule.recipe_prefix = variable_store.current_recipe_prefix;
  std::string raw_rest = cursor;
  find_unquoted_char(raw_rest.data(), '=');
  resync(raw_rest);
  guard.emplace();
  std::string rest = guarded_tail + expand_text(raw_rest.c_str());
  guard.reset();
  if (!inline_recipe && !have_expanded_recipe) {
    char* semi = find_unquoted_char(rest.data(), ';');
    size_t at = semi ? static_cast<size_t>(semi - rest.data()) : 0;
    resync(rest);
    if (semi) {
      expanded_recipe = rest.substr(at + 1);
      have_expanded_recipe = true;
      rest.resize(at);
    }
  }
  restore_guarded_semicolons(rest);
  restore_guarded_semicolons(expanded_recipe);

  const char* prerequisites = rest.c_str();
  if (char* colon = find_static_pattern_colon(rest.data(), drive_letters)) {
    *colon = '\0';
    char* pattern_cursor = rest.data();
    name_seq* patterns =
        split_names(&pattern_cursor, sizeof(name_seq), class_colon, nullptr, split_no_glob);
    if (!patterns) report_fatal(&where, "missing target pattern");
    if (patterns->next) report_fatal(&where, "multiple target patterns");
    const char* pattern = patterns->name;
    const char* percent = find_percent_interned(&pattern);
    if (!percent) report_fatal(&where, "target pattern contains no '%%'");
    free_name_seq(patterns);
    rule.static_pattern = pattern;
    rule.static_percent = percent;
    prerequisites = colon + 1;
  }

  const char* start = skip_white(prerequisites);
  size_t length = strlen(start);
  while (length > 0 && is_white(start[length - 1])) --length;
  rule.prerequisites.assign(start, length);
  rule.has_prerequisites = length > 0;

  if (inline_recipe || have_expanded_recipe) {
    rule.recipe = inline_recipe ? inline_recipe : expanded_recipe;
    rule.recipe += '\n';
    rule.recipe_first_line = where.line;
  }

  note_rule_targets(targets, may_set_default_goal);
  rule.targets = targets;
  rule.grouped = grouped;
  rule.double_colon = double_colon;
  rule.where = where;
  return false;
}

namespace {

// What each byte is to is_plain_rule_line.
enum plain_byte_kind : uint8_t {
  plain_name_byte,  // part of a word
  plain_blank,
  plain_colon,
  plain_backslash,  // only as the first of a backslash-newline pair
  plain_newline,    // only as the second of such a pair
  plain_end,
  plain_refused,    // anything parse_rule_line or the statement reader acts on
};

struct plain_byte_table {
  plain_byte_kind kind[256];
};
constexpr plain_byte_table make_plain_byte_table() {
  plain_byte_table table{};
  for (auto& k : table.kind) k = plain_name_byte;
  table.kind[0] = plain_end;
  table.kind[static_cast<unsigned char>(' ')] = plain_blank;
  table.kind[static_cast<unsigned char>('\t')] = plain_blank;
  table.kind[static_cast<unsigned char>(':')] = plain_colon;
  table.kind[static_cast<unsigned char>('\\')] = plain_backslash;
  table.kind[static_cast<unsigned char>('\n')] = plain_newline;
  // The guard escape of expansion (\x01) and the white space that is not
  // a blank, which the word scanner and the name splitter see differently.
  for (const char* c = "#;=$&\x01\r\v\f"; *c; ++c)
    table.kind[static_cast<unsigned char>(*c)] = plain_refused;
  return table;
}
constexpr plain_byte_table plain_bytes = make_plain_byte_table();

// The words the statement reader takes as directives (or their modifiers)
// before it would take the line for a rule.
bool is_directive_word(const char* word, size_t length) {
  static const char* const directives[] = {
      "export", "unexport", "override", "private", "define", "undefine", "ifdef", "ifndef",
      "ifeq",   "ifneq",    "else",     "endif",   "vpath",  "include",  "-include", "sinclude",
      "load",   "-load"};
  if (length < 4 || length > 8) return false;
  for (const char* d : directives)
    if (strlen(d) == length && memcmp(d, word, length) == 0) return true;
  return false;
}

}  // namespace

bool is_plain_rule_line(char* line, plain_rule_line& shape) {
  char* first = line;
  while (*first == ' ' || *first == '\t') ++first;
  const plain_byte_kind opening = plain_bytes.kind[static_cast<unsigned char>(*first)];
  if (opening != plain_name_byte) return false;  // no target, or a blank line
  char* word_end = nullptr;
  char* colon = nullptr;
  bool continued = false;
  char* p = first;
  for (;; ++p) {
    while (plain_bytes.kind[static_cast<unsigned char>(*p)] == plain_name_byte) ++p;
    switch (plain_bytes.kind[static_cast<unsigned char>(*p)]) {
      case plain_name_byte:
        continue;
      case plain_blank:
        if (!word_end) word_end = p;
        continue;
      case plain_colon:
        if (colon) return false;
        colon = p;
        continue;
      case plain_backslash:
        if (p[1] != '\n') return false;
        if (!word_end) word_end = p;
        continued = true;
        ++p;
        continue;
      case plain_end:
        break;
      case plain_newline:
      case plain_refused:
        return false;
    }
    break;
  }
  if (!colon) return false;
  if (!word_end) word_end = p;
  if (is_directive_word(first, static_cast<size_t>(word_end - first))) return false;
  // "C:" may be a drive letter, not a separator, where names have them.
  if (host_traits().drive_letters && is_letter(colon[-1]) &&
      (colon - 1 == line || is_white(colon[-2]) || colon[-2] == '('))
    return false;
  shape.colon = colon;
  shape.continued = continued;
  return true;
}

bool parse_plain_rule_line(char* line, const plain_rule_line& shape, const source_loc& where,
                           bool may_set_default_goal, pending_rule& rule) {
  // Each backslash-newline pair becomes two blanks where it stands: the
  // fold would leave one blank in place of the pair and the blanks around
  // it, and runs of blanks divide the names alike.
  if (shape.continued)
    for (char* newline = strchr(line, '\n'); newline; newline = strchr(newline + 1, '\n'))
      newline[-1] = newline[0] = ' ';
  char* colon = shape.colon;
  *colon = '\0';
  name_seq* targets;
  {
    // The targets are split while a ';' that expansion brings is guarded,
    // as parse_rule_line splits them ('~' asks for $(HOME)).
    semicolon_guard guard;
    char* cursor = line;
    targets = split_names(&cursor, sizeof(name_seq), 0, nullptr, 0);
  }
  if (!targets) return true;  // "lib( ):" names nothing
  rule.recipe_prefix = variable_store.current_recipe_prefix;
  const char* start = skip_white(colon + 1);
  size_t length = strlen(start);
  while (length > 0 && is_white(start[length - 1])) --length;
  rule.prerequisites.assign(start, length);
  rule.has_prerequisites = length > 0;
  note_rule_targets(targets, may_set_default_goal);
  rule.targets = targets;
  rule.grouped = false;
  rule.double_colon = false;
  rule.where = where;
  return false;
}

void note_rule_targets(name_seq* targets, bool may_set_default_goal) {
  for (name_seq* t = targets; t; t = t->next) {
    const char* name = t->name;
    // The special names all start with '.'; most targets do not.
    const bool dotted = name[0] == '.';
    if (dotted && !run.posix_mode && strcmp(name, ".POSIX") == 0) {
      run.posix_mode = true;
      define_posix_variables();
      continue;
    }
    if (dotted && !files.second_expansion_on && strcmp(name, ".SECONDEXPANSION") == 0) {
      files.second_expansion_on = true;
      continue;
    }
    if (dotted && !files.oneshell_on && strcmp(name, ".ONESHELL") == 0) {
      files.oneshell_on = true;
      continue;
    }
    if (!may_set_default_goal) continue;
    var_entry* goal = find_variable(".DEFAULT_GOAL", 13);
    if (goal && *goal->value) continue;
    if (strchr(name, '%')) return;
    if (name[0] == '.' && !strchr(name, '/') && !strchr(name, '\\')) continue;
    if (is_suffix_rule_name(name)) continue;
    set_variable(".DEFAULT_GOAL", 13, name, origin_file, false, &variable_store.global_variables, nullptr);
  }
}

void record_rule(pending_rule& rule) {
  // The rule is recorded when a later line ends it; what recording reports
  // (an unsupported member form in a prerequisite, say) names the rule line.
  struct location_scope {
    const source_loc* saved = expansion.message_location;
    ~location_scope() { expansion.message_location = saved; }
  } scope;
  expansion.message_location = &rule.where;
  if (files.special_targets_applied)
    report_fatal(&rule.where, "prerequisites cannot be defined in recipes");

  // Finding the '%' also removes the escapes before it, so the first
  // target's answer is kept: asking again would read "obj\\%.o", now
  // "obj\%.o", as an escaped '%'.
  const char* first_percent = find_percent_interned(&rule.targets->name);
  const bool implicit = first_percent != nullptr;

  recipe_info* recipe = nullptr;
  if (!rule.recipe.empty()) {
    recipe = static_cast<recipe_info*>(checked_zero_alloc(sizeof(recipe_info)));
    recipe->source.file = rule.where.file;
    recipe->source.line = rule.recipe_first_line;
    recipe->text = checked_strdup(rule.recipe.c_str());
    recipe->prefix_char = rule.recipe_prefix;
    keep_recipe(recipe);
  } else if (rule.grouped) {
    report_fatal(&rule.where, "grouped targets must provide a recipe");
  }

  dep_link* prerequisites = nullptr;
  if (rule.has_prerequisites) {
    halve_colon_escapes(rule.prerequisites);
    if (files.second_expansion_on && rule.prerequisites.find('$') != std::string::npos) {
      // Expanded and split per target when the target is considered.
      prerequisites = new_dep_link();
      prerequisites->name = checked_strdup(rule.prerequisites.c_str());
      prerequisites->flags |= dep_needs_second_expansion;
      if (rule.static_pattern) prerequisites->flags |= dep_static_pattern;
    } else {
      prerequisites = parse_prerequisites(rule.prerequisites.data());
      if (!rule.static_pattern && !implicit)
        prerequisites = enter_prerequisites(prerequisites, nullptr);
    }
  }

  if (implicit) {
    if (rule.static_pattern)
      report_fatal(&rule.where, "mixed implicit and static pattern rules");
    std::vector<const char*> names;
    std::vector<const char*> percents;
    for (name_seq* t = rule.targets; t; t = t->next) {
      const char* percent = t == rule.targets ? first_percent : find_percent_interned(&t->name);
      if (!percent) report_fatal(&rule.where, "mixed implicit and normal rules");
      names.push_back(t->name);
      percents.push_back(percent);
    }
    add_pattern_rule(names.data(), percents.data(), static_cast<unsigned>(names.size()),
                     rule.double_colon, prerequisites, recipe, true);
    free_name_seq(rule.targets);
    rule.reset();
    return;
  }

  std::vector<file_entry*> members;
  for (name_seq* t = rule.targets; t; t = t->next) {
    const char* name = t->name;
    const bool last = t->next == nullptr;

    dep_link* these = nullptr;
    bool matched = true;
    std::string stem;
    if (rule.static_pattern) {
      matched = pattern_stem(rule.static_pattern, rule.static_percent, name, stem);
      if (!matched) report_error(&rule.where, "target '%s' doesn't match the target pattern", name);
    }
    if (matched && prerequisites) these = last ? prerequisites : duplicate_dep_list(prerequisites);
    if (last && !matched) free_dep_list(prerequisites);

    file_entry* file;
    if (rule.double_colon) {
      file_entry* existing = find_file_entry(name);
      if (existing && (existing->flags & file_is_target) && !existing->colon_head)
        report_fatal(&rule.where, "target file '%s' has both : and :: entries", name);
      file = add_file_entry(name);
      if (!file->colon_head) file->colon_head = file;
      file->recipe = recipe;
    } else {
      file = add_file_entry(name);
      if (file->colon_head)
        report_fatal(&rule.where, "target file '%s' has both : and :: entries", name);
      if (recipe) {
        if (file->recipe == recipe) {
          report_error(&recipe->source, "target '%s' given more than once in the same rule",
                       file->name);
        } else if (file->recipe && (file->flags & file_is_target)) {
          report_error(&recipe->source, "warning: overriding recipe for target '%s'", file->name);
          report_error(&file->recipe->source, "warning: ignoring old recipe for target '%s'",
                       file->name);
        }
        file->recipe = recipe;
      }
      if (file == files.default_rule_file && !these) file->recipe = recipe;
      if (file == files.suffixes_entry && !these) {
        free_dep_list(file->prerequisites);
        file->prerequisites = nullptr;
        note_list_ends(file, nullptr, nullptr);
      }
      file->flags |= file_mentioned_explicitly;
    }

    if (rule.grouped) members.push_back(file);
    file->flags |= file_is_target;

    if (rule.static_pattern) {
      const char* interned_stem = matched ? strcache_intern(stem.c_str()) : name;
      file->stem = interned_stem;
      if (these) {
        if (these->flags & dep_needs_second_expansion)
          these->stem = interned_stem;
        else
          these = enter_prerequisites(these, interned_stem);
      }
    }
    attach_prerequisites(file, these, recipe != nullptr);

    if (file->name[0] == '.' && strcmp(file->name, ".WAIT") == 0) {
      if (file->prerequisites && !rule_reading.wait_prerequisites_warned) {
        rule_reading.wait_prerequisites_warned = true;
        report_error(&rule.where, ".WAIT should not have prerequisites");
      }
      if (file->recipe && !rule_reading.wait_recipe_warned) {
        rule_reading.wait_recipe_warned = true;
        report_error(&rule.where, ".WAIT should not have commands");
      }
    }

    if (t->next && find_percent_interned(&t->next->name))
      report_error(&rule.where, "*** mixed implicit and normal rules: deprecated syntax");
  }

  if (rule.grouped) {
    dep_link* group = nullptr;
    dep_link** end = &group;
    for (file_entry* member : members) {
      dep_link* link = new_dep_link();
      link->file = member;
      *end = link;
      end = &link->next;
    }
    // Every member shares the one list, so a group of N costs N links.
    for (file_entry* member : members) {
      if (member->also_makes) {
        report_error(&recipe->source, "warning: overriding group membership for target '%s'",
                     member->name);
        rule_reading.left_groups.push_back(member->also_makes);
      }
      member->also_makes = group;
    }
  }

  free_name_seq(rule.targets);
  rule.reset();
}

void record_target_variable(name_seq* targets, char* definition, int origin,
                            const statement_modifiers& modifiers, const source_loc& where) {
  for (name_seq* t = targets; t; t = t->next) {
    const char* percent = find_percent_interned(&t->name);
    const char* name = t->name;
    var_entry* v;
    if (percent) {
      // Everything that can stop the program comes before the entry joins
      // the list: a half-made entry would be printed by -p on the way out.
      parsed_assignment parsed;
      if (!parse_assignment(definition, parsed))
        report_fatal(&where, "Malformed target-specific variable definition");
      std::string variable = expand_span(parsed.name, parsed.name + parsed.name_length);
      if (variable.empty()) report_fatal(&where, "empty variable name");
      pattern_specific_var* pattern = add_pattern_var(name, percent);
      v = &pattern->variable;
      v->defined_at = where;
      v->name = checked_strdup(variable.c_str());
      v->name_length = static_cast<uint32_t>(variable.size());
      v->flavor = parsed.flavor;
      v->origin = origin;
      if (parsed.flavor == flavor_simple) {
        v->value = checked_strdup(expand_text(parsed.value).c_str());
      } else {
        v->value = checked_strdup(parsed.value);
        v->flags |= var_recursive;
      }
    } else {
      file_entry* file = find_file_entry(name);
      if (file && file->colon_head) file = file->colon_head;
      if (!file) file = add_file_entry(name);
      prepare_file_variables(file, true);
      var_set_chain* saved = variable_store.current_chain;
      variable_store.current_chain = file->variables;
      v = try_assignment(&where, definition, origin, true);
      variable_store.current_chain = saved;
      if (!v) report_fatal(&where, "Malformed target-specific variable definition");
    }

    v->flags |= var_target_scoped;
    if (modifiers.flags & modifier_private)
      v->flags |= var_private;
    else
      v->flags &= ~var_private;
    if (modifiers.export_state) v->export_state = modifiers.export_state;

    // -e environment variables and command-line variables win over
    // target-specific definitions.
    if (origin != origin_override) {
      var_entry* outer = find_variable(v->name, v->name_length);
      if (outer && outer != v &&
          (outer->origin == origin_environment_override || outer->origin == origin_command_line)) {
        free(v->value);
        v->value = checked_strdup(outer->value);
        v->measured_value = nullptr;
        v->origin = outer->origin;
        v->flags = (v->flags & ~(var_recursive | var_append)) | (outer->flags & var_recursive);
        if (percent) v->flavor = (outer->flags & var_recursive) ? flavor_recursive : flavor_simple;
      }
    }
  }
}
